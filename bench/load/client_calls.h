// Thin wrappers over the socket and poll calls of the load tool; all of its errno handling is here.
// Non-blocking calls report "would block" as an empty optional, never as an error, and every other
// failure as a `base::Error` that keeps the error number (os_error()) for the caller to classify.
#pragma once

#include "base/error.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace load::calls {

// A Unix-domain stream socket, close-on-exec and non-blocking, that never raises SIGPIPE.
base::Result<int> open_stream_socket();

enum class ConnectState {
    Connected,
    InProgress, // completes later; wait for writability, then ask pending_error()
    Busy, // the listener's backlog is full: try again shortly
};
base::Result<ConnectState> connect_unix(int fd, std::string const& path);
// The error a non-blocking connect ended with (SO_ERROR); success when it connected.
base::Result<> pending_error(int fd);

// One send or receive. Empty optional: it would block. A receive of 0 bytes is end of stream.
base::Result<std::optional<std::size_t>> send_some(int fd, std::span<char const> bytes);
base::Result<std::optional<std::size_t>> receive_some(int fd, std::span<char> buffer);

void shutdown_write(int fd);
void close_socket(int fd);

// Raises the soft descriptor limit to at least `wanted` (as far as the hard limit allows).
base::Result<> raise_descriptor_limit(std::size_t wanted);

// Whether a process with this id exists (a zombie counts as existing).
bool process_exists(pid_t pid);

// Readiness of many descriptors: epoll on Linux, poll(2) elsewhere.
class Poller {
public:
    enum Interest : unsigned { READABLE = 1, WRITABLE = 2 };
    struct Event {
        void* tag;
        bool readable; // includes end of stream and errors: the next call reports them
        bool writable;
    };

    static base::Result<Poller> create();
    Poller(Poller&&) noexcept;
    Poller& operator=(Poller&&) = delete;
    ~Poller();

    // Watches fd, or changes what is watched for it.
    base::Result<> watch(int fd, unsigned interest, void* tag);
    // Call before closing a watched descriptor (epoll drops it by itself; poll(2) must be told).
    void before_close(int fd);
    // Waits up to `timeout` and returns the ready descriptors; the span lives until the next wait.
    base::Result<std::span<Event const>> wait(std::chrono::milliseconds timeout);

private:
    Poller() = default;

    int m_epoll_fd { -1 };
    std::vector<int> m_watched; // for the poll(2) fallback: fd per slot
    std::vector<unsigned> m_interest;
    std::vector<void*> m_tags;
    std::vector<Event> m_ready;
};

}
