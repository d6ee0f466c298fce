/*
 * Wraps the Unix-domain socket calls of the service, converting errno into Error values. Bind and
 * connect share address building through unix_address, which also reports the exact address
 * length. Readiness waits go through wait_for, which polls in slices of at most one minute until
 * an absolute steady-clock deadline passes. The recv and send wrappers retry EINTR, and the
 * non-blocking ones report "would block" as an empty or zero result rather than an error.
 */
#include "base/socket_calls.h"

#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace base::sys {

namespace {

Result<sockaddr_un> unix_address(std::string const& path, socklen_t& length)
{
    sockaddr_un address {};
    // The +1 keeps room for the terminating NUL, and the zero-filled address leaves that byte
    // zero. Example: if sun_path holds 104 bytes, a 103-byte path fits and a 104-byte path fails.
    if (path.size() + 1 > sizeof(address.sun_path))
        return fail_errno(ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

Result<> wait_for(int fd, short events, Deadline deadline)
{
    for (;;) {
        // Rounding up keeps a sub-millisecond remainder from becoming a zero timeout that would
        // spin. A remainder of 0.3 ms polls for 1 ms, and only a non-positive remainder fails with
        // ETIMEDOUT.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return fail_errno(ETIMEDOUT);
        pollfd entry { fd, events, 0 };
        // Capping at 60000 ms keeps the value within poll's int. Longer deadlines loop and
        // recompute.
        int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), 60'000));
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            if (entry.revents & POLLNVAL)
                return fail_errno(EBADF);
            // POLLHUP and POLLERR also count as ready: the next call reports what happened.
            return {};
        }
        // A slice that times out (ready == 0) or is interrupted loops back to recompute the
        // remaining time.
        if (ready < 0 && errno != EINTR)
            return fail_errno(errno);
    }
}

}

Result<int> create_unix_stream_socket()
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return fail_errno(errno);
    return fd;
}

Result<> set_no_sigpipe(int fd)
{
    if constexpr (platform::has_so_nosigpipe) {
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, platform::so_nosigpipe_option, &one, sizeof one) != 0)
            return fail_errno(errno);
    } else {
        (void)fd;
    }
    return {};
}

Result<> bind_unix(int fd, std::string const& path)
{
    socklen_t length = 0;
    auto address = unix_address(path, length);
    if (!address)
        return std::unexpected(std::move(address.error()));
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&*address), length) != 0)
        return fail_errno(errno);
    return {};
}

Result<> listen_socket(int fd, int backlog)
{
    if (::listen(fd, backlog) != 0)
        return fail_errno(errno);
    return {};
}

std::expected<int, int> accept_pending(int fd)
{
    int connection = -1;
    if constexpr (platform::has_accept4) {
#if defined(__linux__)
        // The preprocessor guard keeps accept4 out of other builds, because even a discarded
        // if-constexpr branch outside a template must name declared functions.
        connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    } else {
        connection = ::accept(fd, nullptr, nullptr);
    }
    if (connection < 0)
        return std::unexpected(errno);
    return connection;
}

Result<int> accept_connection(int fd)
{
    auto connection = accept_pending(fd);
    if (!connection)
        return fail_errno(connection.error());
    return *connection;
}

Result<> connect_unix(int fd, std::string const& path)
{
    socklen_t length = 0;
    auto address = unix_address(path, length);
    if (!address)
        return std::unexpected(std::move(address.error()));
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&*address), length) != 0)
        return fail_errno(errno);
    return {};
}

Result<> wait_readable(int fd, Deadline deadline)
{
    return wait_for(fd, POLLIN, deadline);
}

Result<> wait_writable(int fd, Deadline deadline)
{
    return wait_for(fd, POLLOUT, deadline);
}

Result<std::size_t> recv_some(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<std::optional<std::size_t>> try_recv(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::nullopt;
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<std::size_t> send_some(int fd, std::span<std::byte const> bytes)
{
    for (;;) {
        // MSG_DONTWAIT turns a full buffer into EAGAIN, which is reported as 0 bytes sent. The
        // platform flag adds MSG_NOSIGNAL where it exists.
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | platform::send_flags);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

}
