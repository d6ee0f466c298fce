// The listening socket and the accept loop.
//
// Owns the one listening socket. The loop runs on the main thread: it takes every pending
// connection at once and hands each to the runtime's blocking-task pool, yielding to the woken
// handler after each, then pauses on the runtime's timer (10 ms when idle, 100 ms after a
// failure). Takes no lock.
#pragma once

#include "base/error.h"
#include "service/runtime.h"

#include <chrono>
#include <string>

namespace service::ipc {

inline constexpr std::chrono::milliseconds ACCEPT_IDLE_INTERVAL { 10 };
inline constexpr std::chrono::milliseconds ACCEPT_ERROR_PAUSE { 100 };

// Clears `path`, binds and listens there, sets the file mode 0666 and switches to non-blocking
// mode. Returns the listening descriptor (close-on-exec).
base::Result<int> open_listener(std::string const& path);

// Listens on the socket path and serves forever. Returns only when set-up fails, with that error.
base::Error run_ipc_server(Runtime& runtime);

}
