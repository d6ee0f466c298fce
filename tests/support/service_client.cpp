/*
 * Speaks the service socket's framing over a Unix stream socket. frame puts the body's length
 * before it, ServiceConnection owns one connected descriptor and sends or reads against a
 * deadline, and exchange chains connect, one framed send and one read_frame. In read_frame the
 * header and body loops share one deadline, so the time-out covers the whole frame. A connection
 * closed or reset before the first header byte comes back as nullopt rather than an error, so
 * tests can tell a refused request from a broken one.
 */
#include "service_client.h"

#include "base/socket_calls.h"
#include "base/system_calls.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include <sys/socket.h>
#include <utility>

namespace test_support {

std::string frame(std::string_view body)
{
    // A 300-byte body gives the header bytes 0x00 0x00 0x01 0x2C.
    auto length = static_cast<std::uint32_t>(body.size());
    std::string bytes;
    bytes.push_back(static_cast<char>(length >> 24));
    bytes.push_back(static_cast<char>(length >> 16));
    bytes.push_back(static_cast<char>(length >> 8));
    bytes.push_back(static_cast<char>(length));
    bytes.append(body);
    return bytes;
}

base::Result<ServiceConnection> ServiceConnection::connect(std::string const& path)
{
    auto fd = base::sys::create_unix_stream_socket();
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    // The descriptor is wrapped before the remaining steps, so every early return below closes it
    // through the destructor.
    ServiceConnection connection(*fd);
    (void)base::sys::set_close_on_exec(*fd);
    (void)base::sys::set_no_sigpipe(*fd);
    if (auto connected = base::sys::connect_unix(*fd, path); !connected)
        return std::unexpected(std::move(connected.error()));
    return connection;
}

ServiceConnection::ServiceConnection(ServiceConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

ServiceConnection::~ServiceConnection()
{
    close();
}

void ServiceConnection::close()
{
    // std::exchange sets m_fd to -1 first, so a second close, or the destructor after close,
    // passes -1 rather than the old descriptor number.
    base::sys::close_fd(std::exchange(m_fd, -1));
}

void ServiceConnection::finish_sending()
{
    ::shutdown(m_fd, SHUT_WR);
}

base::Result<> ServiceConnection::send(std::string_view bytes, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole buffer, not each chunk. Partial sends move rest forward until
    // every byte is out.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto rest = std::as_bytes(std::span(bytes));
    while (!rest.empty()) {
        if (auto ready = base::sys::wait_writable(m_fd, deadline); !ready)
            return ready;
        auto sent = base::sys::send_some(m_fd, rest);
        if (!sent)
            return std::unexpected(std::move(sent.error()));
        rest = rest.subspan(*sent);
    }
    return {};
}

base::Result<std::size_t> ServiceConnection::read_some(
    std::span<std::byte> buffer, std::chrono::steady_clock::time_point deadline)
{
    if (auto ready = base::sys::wait_readable(m_fd, deadline); !ready)
        return std::unexpected(std::move(ready.error()));
    return base::sys::recv_some(m_fd, buffer);
}

base::Result<std::optional<std::string>> ServiceConnection::read_frame(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<std::byte, 4> header;
    std::size_t have = 0;
    while (have < header.size()) {
        auto count = read_some(std::span(header).subspan(have), deadline);
        // A service that closes with part of the request unread resets the connection instead.
        if (!count && have == 0 && count.error().os_error() == ECONNRESET)
            return std::nullopt;
        if (!count)
            return std::unexpected(std::move(count.error()));
        // A zero-byte read is end of file. Before any header byte it means the service closed
        // unanswered; after some bytes it means the frame was cut short.
        if (*count == 0) {
            if (have == 0)
                return std::nullopt;
            return base::fail("the frame's length was cut short");
        }
        have += *count;
    }
    // Big-endian decode, the inverse of frame: the bytes 00 00 01 2C give 300.
    std::uint32_t length = std::to_integer<std::uint32_t>(header[0]) << 24
        | std::to_integer<std::uint32_t>(header[1]) << 16 | std::to_integer<std::uint32_t>(header[2]) << 8
        | std::to_integer<std::uint32_t>(header[3]);
    // The buffer is sized up front and filled in place, so a zero length returns an empty body
    // without reading.
    std::string body(length, '\0');
    auto rest = std::as_writable_bytes(std::span(body));
    while (!rest.empty()) {
        auto count = read_some(rest, deadline);
        if (!count)
            return std::unexpected(std::move(count.error()));
        if (*count == 0)
            return base::fail("the frame's body was cut short");
        rest = rest.subspan(*count);
    }
    return body;
}

base::Result<std::optional<std::string>> exchange(std::string_view body, std::string const& path)
{
    auto connection = ServiceConnection::connect(path);
    if (!connection)
        return std::unexpected(std::move(connection.error()));
    if (auto sent = connection->send(frame(body)); !sent)
        return std::unexpected(std::move(sent.error()));
    // The connection is destroyed on return, which closes the socket after the one answer.
    return connection->read_frame();
}

}
