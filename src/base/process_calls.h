// Thin wrappers over process creation, waiting and signalling. All errno handling for children
// lives here; the `service::process` module builds its helpers on these.
#pragma once

#include "base/error.h"

#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace base::sys {

// What a child gets on one of its standard streams.
struct ChildStream {
    enum class Kind {
        inherit,
        null_device,
        descriptor,
    };
    Kind kind { Kind::inherit };
    int fd { -1 }; // for Kind::descriptor: duplicated onto the stream

    static ChildStream inherited()
    {
        return { Kind::inherit, -1 };
    }
    static ChildStream null()
    {
        return { Kind::null_device, -1 };
    }
    static ChildStream from(int fd)
    {
        return { Kind::descriptor, fd };
    }
};

struct ChildStreams {
    ChildStream input;
    ChildStream output;
    ChildStream error;
};

// posix_spawnp(3): a bare name is looked up in PATH, argv[0] is `program`, the environment and
// everything else are inherited, SIGPIPE is reset to its default action. A zero byte in the
// program or an argument cannot reach the system and fails with "nul byte found in provided data".
Result<pid_t> spawn_program(
    std::string_view program, std::vector<std::string> const& args, ChildStreams const& streams);

// waitpid(2), blocking; EINTR retried. The raw wait status.
Result<int> wait_for_child(pid_t pid);
// waitpid(2) with WNOHANG: the raw wait status if the child has ended, nothing if it still runs.
Result<std::optional<int>> try_wait_for_child(pid_t pid);

// kill(2).
Result<> send_signal(pid_t pid, int signal);

// poll(2) with a timeout in milliseconds (-1: none). An interruption counts as "nothing ready"
// (0), so the caller recomputes its timeout and polls again.
Result<int> poll_descriptors(std::span<pollfd> descriptors, int timeout_ms);

}
