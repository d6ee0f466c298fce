// One request-response exchange over the service socket: connect, send one frame, read one frame,
// close. Every wait runs against one deadline, and the answer's announced length is checked
// against a cap before anything is allocated for it. Failures come back classified by what they
// mean to the caller (not running, no permission, no answer, oversized answer). No locks.
#pragma once

#include "ctl/outcome.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ctl {

// The service closes the connection on any larger request without answering.
inline constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;
// Real answers are a few hundred bytes; anything near this is not from the service.
inline constexpr std::size_t MAX_RESPONSE_BODY = 16 * 1024 * 1024;

Outcome<std::string> exchange(
    std::string const& socket_path, std::string_view request_body, std::chrono::steady_clock::time_point deadline);

}
