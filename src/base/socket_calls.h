// Thin wrappers over the Unix-domain socket calls of the service: create, bind, listen, accept,
// recv and send, each turning errno into an `Error`. The waits for readiness use poll(2) with an
// absolute deadline on the steady clock, so a caller can give a whole exchange one time budget.
#pragma once

#include "base/error.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace base::sys {

using Deadline = std::chrono::steady_clock::time_point;

// socket(AF_UNIX, SOCK_STREAM, 0).
Result<int> create_unix_stream_socket();
// setsockopt(SOL_SOCKET, SO_NOSIGPIPE, 1) where the platform has the option; a no-op elsewhere,
// where sends carry the per-call flag instead.
Result<> set_no_sigpipe(int fd);
// bind(2) to a zero-filled sockaddr_un holding `path` and its NUL; the address length covers the
// path's bytes and the NUL exactly. A path that does not fit is refused with ENAMETOOLONG.
Result<> bind_unix(int fd, std::string const& path);
// listen(2).
Result<> listen_socket(int fd, int backlog);
// accept(2) with the peer's address dropped. The new descriptor is created close-on-exec where
// the platform can do that atomically. EINTR is not retried here: the accept loop decides.
Result<int> accept_connection(int fd);
// The same accept for a non-blocking listener polled in a loop: a failure is the bare error
// number, so the frequent "nothing pending" (EAGAIN) costs no text and no allocation. The caller
// turns a real failure into an `Error` with `Error::from_errno`.
std::expected<int, int> accept_pending(int fd);
// connect(2) to a Unix-domain path (used by clients and tests).
Result<> connect_unix(int fd, std::string const& path);

// Waits until fd is readable (or writable) or the deadline passes. Fails with ETIMEDOUT when the
// deadline passes first. EINTR is retried with the time that remains.
Result<> wait_readable(int fd, Deadline deadline);
Result<> wait_writable(int fd, Deadline deadline);

// One recv(2) with no flags; 0 means the peer closed. EINTR is retried.
Result<std::size_t> recv_some(int fd, std::span<std::byte> buffer);
// One recv(2) that never blocks (MSG_DONTWAIT): the byte count, 0 when the peer closed, or no
// value when nothing has arrived yet. EINTR is retried.
Result<std::optional<std::size_t>> try_recv(int fd, std::span<std::byte> buffer);
// One send(2) that never blocks and never raises SIGPIPE; 0 bytes when the buffer is full.
// EINTR is retried.
Result<std::size_t> send_some(int fd, std::span<std::byte const> bytes);

}
