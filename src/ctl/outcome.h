// How a varnoxctl run ends: the exit statuses a caller can rely on, and the failure value that
// carries one of them up to main together with the text to show. No locks.
#pragma once

#include <expected>
#include <string>

namespace ctl {

enum class ExitStatus : int {
    ok = 0,
    // Anything not covered below, such as a socket that cannot be created.
    failure = 1,
    usage = 2,
    // No socket at the path, or nobody listening on it.
    not_running = 3,
    // The socket or the key file may not be opened by this user.
    permission_denied = 4,
    // The service closed the connection without answering, or did not answer in time.
    no_answer = 5,
    // The service answered with a failure; its text is shown exactly as it came.
    service_failed = 6,
    // The answer is malformed, is for another request, or is not signed with our key.
    bad_answer = 7,
    // The key file is missing, empty, or readable by others.
    key_unusable = 8,
};

// The short machine-readable name of a status, as used in --json output.
char const* reason_name(ExitStatus status);

struct Failure {
    ExitStatus status { ExitStatus::failure };
    std::string text;
};

template<class T = void> using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> refuse(ExitStatus status, std::string text)
{
    return std::unexpected(Failure { status, std::move(text) });
}

}
