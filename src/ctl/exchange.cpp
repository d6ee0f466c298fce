/*
 * Frames a request as a 4-byte big-endian length followed by the body, sends it over a Unix stream
 * socket, and reads back one frame of the same shape. Every readiness wait uses the one deadline
 * the caller passes, so the timeout covers all sending and receiving together rather than each
 * step. Errors are sorted into exit statuses: connect_failure for the connect step, no_answer for
 * any later wait, send or receive, and bad_answer for an oversized announced length. The UniqueFd
 * closes the socket on every return path.
 */
#include "ctl/exchange.h"

#include "base/socket_calls.h"
#include "base/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

namespace ctl {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

std::unexpected<Failure> connect_failure(std::string const& socket_path, base::Error const& error)
{
    switch (error.os_error()) {
    // A missing socket file, a refused connection or a path that is not a socket all mean that no
    // service is listening.
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
        return refuse(
            ExitStatus::not_running, "the service is not running (" + socket_path + ": " + error.message() + ")");
    case EACCES:
    case EPERM:
        return refuse(ExitStatus::permission_denied, "cannot connect to " + socket_path + ": " + error.message());
    default:
        return refuse(ExitStatus::failure, "cannot connect to " + socket_path + ": " + error.message());
    }
}

// A failed wait, send or receive after connecting: whatever the cause, the service gave no answer.
std::unexpected<Failure> no_answer(base::Error const& error)
{
    if (error.os_error() == ETIMEDOUT)
        return refuse(ExitStatus::no_answer, "the service did not answer in time");
    return refuse(ExitStatus::no_answer, "the service gave no answer (" + error.message() + ")");
}

Outcome<> send_all(int fd, std::span<std::byte const> bytes, Deadline deadline)
{
    while (!bytes.empty()) {
        // send_some may take only part of the span, so readiness is awaited again before each
        // further piece, each time against the same deadline.
        if (auto ready = base::sys::wait_writable(fd, deadline); !ready)
            return no_answer(ready.error());
        auto sent = base::sys::send_some(fd, bytes);
        if (!sent)
            return no_answer(sent.error());
        bytes = bytes.subspan(*sent);
    }
    return {};
}

Outcome<> receive_exact(int fd, std::span<std::byte> buffer, Deadline deadline)
{
    while (!buffer.empty()) {
        if (auto ready = base::sys::wait_readable(fd, deadline); !ready)
            return no_answer(ready.error());
        auto received = base::sys::recv_some(fd, buffer);
        if (!received)
            return no_answer(received.error());
        // A zero-byte receive before the buffer is full means the peer closed the connection
        // mid-frame.
        if (*received == 0)
            return refuse(ExitStatus::no_answer, "the service closed the connection without answering");
        buffer = buffer.subspan(*received);
    }
    return {};
}

std::array<std::byte, 4> encode_length(std::uint32_t length)
{
    // Big-endian: 300 (0x12C) becomes the bytes 00 00 01 2C, and decode_length shifts them back in
    // the same order.
    return { std::byte(length >> 24), std::byte(length >> 16), std::byte(length >> 8), std::byte(length) };
}

std::uint32_t decode_length(std::array<std::byte, 4> const& bytes)
{
    std::uint32_t length = 0;
    for (auto byte : bytes)
        length = (length << 8) | std::to_integer<std::uint32_t>(byte);
    return length;
}

}

Outcome<std::string> exchange(std::string const& socket_path, std::string_view request_body, Deadline deadline)
{
    if (request_body.size() > MAX_REQUEST_BODY)
        return refuse(ExitStatus::usage,
            "the request is " + std::to_string(request_body.size()) + " bytes; the service reads at most "
                + std::to_string(MAX_REQUEST_BODY));

    auto created = base::sys::create_unix_stream_socket();
    if (!created)
        return refuse(ExitStatus::failure, "cannot create a socket: " + created.error().message());
    base::UniqueFd socket(*created);
    if (auto set = base::sys::set_no_sigpipe(socket.get()); !set)
        return refuse(ExitStatus::failure, "cannot set up the socket: " + set.error().message());
    if (auto connected = base::sys::connect_unix(socket.get(), socket_path); !connected)
        return connect_failure(socket_path, connected.error());

    // The cast cannot truncate, because the size was already checked against MAX_REQUEST_BODY,
    // which is far below the 32-bit limit.
    auto header = encode_length(static_cast<std::uint32_t>(request_body.size()));
    if (auto sent = send_all(socket.get(), std::as_bytes(std::span(header)), deadline); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto sent = send_all(socket.get(), std::as_bytes(std::span(request_body)), deadline); !sent)
        return std::unexpected(std::move(sent.error()));

    std::array<std::byte, 4> length_bytes {};
    if (auto received = receive_exact(socket.get(), length_bytes, deadline); !received)
        return std::unexpected(std::move(received.error()));
    auto length = decode_length(length_bytes);
    // Checked before the string is allocated, so a bogus header cannot make the client reserve
    // gigabytes.
    if (length > MAX_RESPONSE_BODY)
        return refuse(ExitStatus::bad_answer, "the answer announces " + std::to_string(length) + " bytes, too many");

    // A length of 0 gives an empty body, and receive_exact then returns at once.
    std::string body(length, '\0');
    if (auto received = receive_exact(socket.get(), std::as_writable_bytes(std::span(body)), deadline); !received)
        return std::unexpected(std::move(received.error()));
    return body;
}

}
