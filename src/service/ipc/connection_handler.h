// Serves one accepted connection: one request frame in, one signed response frame out, closed.
//
// Runs on a thread of the blocking-task pool. The client has REQUEST_TIME_LIMIT from being
// accepted to deliver its whole request and RESPONSE_TIME_LIMIT to take the response. Takes no
// lock itself; process_request takes the service-wide one.
#pragma once

#include "base/error.h"
#include "service/ipc/framing.h"

#include <chrono>

namespace service::ipc {

inline constexpr std::chrono::seconds REQUEST_TIME_LIMIT { 10 };
inline constexpr std::chrono::seconds RESPONSE_TIME_LIMIT { 10 };

// Owns `fd` from the call on and closes it on every path. `accepted_at` starts the request's
// time limit.
base::Result<> handle_unix_connection_sync(int fd, std::chrono::steady_clock::time_point accepted_at);

}
