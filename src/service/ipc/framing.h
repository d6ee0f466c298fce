// Frames on a connected stream: a 4-byte big-endian length, then that many bytes of body.
//
// `Stream` owns one connected socket and closes it when it goes away, so every path out of a
// handler closes the connection. Reads and writes run against an absolute deadline: a client
// that stops sending or stops reading loses its connection instead of holding a thread forever.
// Each read or write is tried first without blocking and waits for readiness only when the
// socket has nothing to give or no room, so a prompt client costs one call per transfer.
// No locks.
#pragma once

#include "base/error.h"
#include "base/socket_calls.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace service::ipc {

using Deadline = base::sys::Deadline;

inline constexpr std::size_t FRAME_LENGTH_BYTES = 4;
// The largest request body the service reads. Larger announcements end the connection before
// anything is allocated; real requests are a few hundred bytes.
inline constexpr std::uint32_t MAX_REQUEST_BODY = 1 << 20;

class Stream {
public:
    explicit Stream(int fd)
        : m_fd(fd)
    {
    }
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&&) = delete;
    Stream(Stream const&) = delete;

    int fd() const
    {
        return m_fd;
    }

    // Clears the non-blocking flag (FIONBIO 0) of an accepted socket where the platform hands it
    // over non-blocking; on Linux it arrives blocking and no call is made.
    base::Result<> set_blocking();
    // Fills `buffer` completely. A peer that closes first is an end-of-file error.
    base::Result<> read_exact(std::span<std::byte> buffer, Deadline deadline);
    // Sends every byte, without SIGPIPE. `sent` counts the bytes the socket accepted, on failure
    // too, so a caller that sends several fields at once can tell which one a failure cut short.
    base::Result<> write_all(std::span<std::byte const> bytes, Deadline deadline, std::size_t& sent);

private:
    int m_fd;
};

std::array<std::byte, FRAME_LENGTH_BYTES> encode_frame_length(std::uint32_t length);
std::uint32_t decode_frame_length(std::span<std::byte const, FRAME_LENGTH_BYTES> bytes);

}
