// A raw test client for the service socket: connect, send bytes or a frame, read one frame, and
// tell a closed connection from an answered one. Knows nothing of the messages themselves.
#pragma once

#include "base/error.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

inline constexpr char SERVICE_SOCKET[] = "/tmp/varnox-service.sock";

// 4-byte big-endian length, then the body.
std::string frame(std::string_view body);

class ServiceConnection {
public:
    static base::Result<ServiceConnection> connect(std::string const& path = SERVICE_SOCKET);

    ServiceConnection(ServiceConnection&& other) noexcept;
    ServiceConnection& operator=(ServiceConnection&&) = delete;
    ~ServiceConnection();

    base::Result<> send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // One whole frame's body, or std::nullopt when the service closed (or reset) the connection
    // before sending any byte.
    // A frame cut short, or no answer within the time-out, is an error.
    base::Result<std::optional<std::string>> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Shuts down the sending side, so the service sees end of file.
    void finish_sending();
    void close();
    int fd() const
    {
        return m_fd;
    }

private:
    explicit ServiceConnection(int fd)
        : m_fd(fd)
    {
    }
    base::Result<std::size_t> read_some(std::span<std::byte> buffer, std::chrono::steady_clock::time_point deadline);

    int m_fd;
};

// One request frame out, one response body back; nullopt when the service closed unanswered.
base::Result<std::optional<std::string>> exchange(std::string_view body, std::string const& path = SERVICE_SOCKET);

}
