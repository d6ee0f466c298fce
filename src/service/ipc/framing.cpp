/*
 * Implements the socket stream and the frame-length coding. Each transfer first tries a
 * non-blocking call and waits for readiness only when the socket would block, looping until the
 * buffer is done, the peer ends or the deadline fails the wait.
 */
#include "service/ipc/framing.h"

#include "base/platform.h"
#include "base/system_calls.h"

#include <cerrno>
#include <utility>

namespace service::ipc {

Stream::~Stream()
{
    base::sys::close_fd(m_fd);
}

// The moved-from stream is left holding -1, which is what its destructor then passes to close_fd.
Stream::Stream(Stream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

base::Result<> Stream::set_blocking()
{
    // Where accepted sockets already arrive blocking, this succeeds without any system call.
    if constexpr (!base::platform::accepted_socket_inherits_nonblocking)
        return {};
    return base::sys::set_nonblocking(m_fd, false);
}

base::Result<> Stream::read_exact(std::span<std::byte> buffer, Deadline deadline)
{
    while (!buffer.empty()) {
        auto count = base::sys::try_recv(m_fd, buffer);
        if (!count)
            return std::unexpected(std::move(count.error()));
        // An empty result means no data yet: wait until the socket is readable or the deadline
        // passes, then try again.
        if (!*count) {
            if (auto ready = base::sys::wait_readable(m_fd, deadline); !ready)
                return ready;
            continue;
        }
        // A zero-byte read means the peer closed before the buffer was full.
        if (**count == 0)
            return base::fail("failed to fill whole buffer: unexpected end of file");
        buffer = buffer.subspan(**count);
    }
    return {};
}

base::Result<> Stream::write_all(std::span<std::byte const> bytes, Deadline deadline, std::size_t& sent)
{
    // Reset first, so that on failure `sent` counts only the bytes accepted by this call.
    sent = 0;
    while (sent < bytes.size()) {
        auto count = base::sys::send_some(m_fd, bytes.subspan(sent));
        if (!count)
            return std::unexpected(std::move(count.error()));
        // Zero accepted means the call would have blocked, not that the peer closed.
        if (*count == 0) {
            // The send buffer is full: wait for room.
            if (auto ready = base::sys::wait_writable(m_fd, deadline); !ready)
                return ready;
            continue;
        }
        sent += *count;
    }
    return {};
}

// Big-endian, most significant byte first: 300 gives the bytes 00 00 01 2C.
std::array<std::byte, FRAME_LENGTH_BYTES> encode_frame_length(std::uint32_t length)
{
    return {
        std::byte(length >> 24),
        std::byte(length >> 16),
        std::byte(length >> 8),
        std::byte(length),
    };
}

std::uint32_t decode_frame_length(std::span<std::byte const, FRAME_LENGTH_BYTES> bytes)
{
    // The inverse of encode_frame_length: the bytes 00 00 01 2C give 300.
    return std::to_integer<std::uint32_t>(bytes[0]) << 24 | std::to_integer<std::uint32_t>(bytes[1]) << 16
        | std::to_integer<std::uint32_t>(bytes[2]) << 8 | std::to_integer<std::uint32_t>(bytes[3]);
}

}
