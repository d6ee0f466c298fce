/*
 * Wraps the socket, descriptor-limit and readiness calls the load tool uses, turning each errno
 * into a base::Error result. A socket is opened non-blocking; connect_unix starts a connection
 * whose InProgress result is settled by waiting for writability and then asking pending_error;
 * send_some and receive_some then move bytes until they report would-block as an empty optional.
 * Poller uses epoll on Linux and poll(2) elsewhere, where it keeps three parallel vectors of
 * descriptor, interest and tag per slot that before_close must prune. Ready events come back as a
 * span into m_ready, which the next wait overwrites.
 */
#include "client_calls.h"

#include "base/platform.h"
#include "base/system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#if defined(__linux__)
#include <sys/epoll.h>
#endif

namespace load::calls {

base::Result<int> open_stream_socket()
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return base::fail_errno(errno);
    // Each step runs only if the one before succeeded, so configured holds the first failure and
    // later steps are skipped.
    auto configured = base::sys::set_close_on_exec(fd);
    if (configured)
        configured = base::sys::set_nonblocking(fd, true);
    // The option is set only where the platform has it; elsewhere this step does nothing.
    if (configured && base::platform::has_so_nosigpipe) {
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, base::platform::so_nosigpipe_option, &one, sizeof one) != 0)
            configured = base::fail_errno(errno);
    }
    // On any failure the descriptor is closed before returning, so the caller never receives or
    // leaks a half-configured socket.
    if (!configured) {
        ::close(fd);
        return std::unexpected(std::move(configured.error()));
    }
    return fd;
}

base::Result<ConnectState> connect_unix(int fd, std::string const& path)
{
    sockaddr_un address {};
    // sun_path must also hold the terminating zero, hence >=; with a 108-byte sun_path a path may
    // have at most 107 bytes.
    if (path.size() >= sizeof address.sun_path)
        return base::fail_errno(ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the family field up to sun_path, the path and its terminating zero, which
    // the zero-initialised address already holds.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), length) == 0)
            return ConnectState::Connected;
        // EINTR retries the connect; EINPROGRESS and EAGAIN are the two non-blocking results
        // passed back as ConnectState, any other error fails.
        switch (errno) {
        case EINTR:
            continue;
        case EINPROGRESS:
            return ConnectState::InProgress;
        case EAGAIN:
            return ConnectState::Busy;
        default:
            return base::fail_errno(errno);
        }
    }
}

base::Result<> pending_error(int fd)
{
    int code = 0;
    socklen_t size = sizeof code;
    // Reading SO_ERROR also clears the socket's pending error; a nonzero code becomes the failure
    // carrying that error number.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        return base::fail_errno(errno);
    if (code != 0)
        return base::fail_errno(code);
    return {};
}

base::Result<std::optional<std::size_t>> send_some(int fd, std::span<char const> bytes)
{
    for (;;) {
        // A count of zero comes back as a present optional holding 0, distinct from the empty
        // optional that means it would block.
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), base::platform::send_flags);
        if (count >= 0)
            return std::optional<std::size_t>(static_cast<std::size_t>(count));
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::optional<std::size_t>();
        return base::fail_errno(errno);
    }
}

base::Result<std::optional<std::size_t>> receive_some(int fd, std::span<char> buffer)
{
    for (;;) {
        // A return of 0 is end of stream and is passed on as a present 0, so callers can tell it
        // from would-block.
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count >= 0)
            return std::optional<std::size_t>(static_cast<std::size_t>(count));
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::optional<std::size_t>();
        return base::fail_errno(errno);
    }
}

void shutdown_write(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

void close_socket(int fd)
{
    base::sys::close_fd(fd);
}

base::Result<> raise_descriptor_limit(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return base::fail_errno(errno);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return {};
    // Example: soft 1024, hard 4096, wanted 10000: target is cut to 4096, the soft limit is raised
    // to it, and the call still fails below because 4096 is less than 10000.
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY)
        target = std::min(target, limit.rlim_max);
    // When the hard limit leaves no room above the current soft limit, fail at once without
    // calling setrlimit.
    if (target <= limit.rlim_cur)
        return base::fail(
            "the descriptor limit (" + std::to_string(limit.rlim_max) + ") is below " + std::to_string(wanted));
    limit.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return base::fail_errno(errno);
    if (target < wanted)
        return base::fail("the descriptor limit (" + std::to_string(target) + ") is below " + std::to_string(wanted));
    return {};
}

bool process_exists(pid_t pid)
{
    // Signal 0 only tests for the process; EPERM means it exists but may not be signalled, so it
    // still counts as existing.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

#if defined(__linux__)

base::Result<Poller> Poller::create()
{
    Poller poller;
    // EPOLL_CLOEXEC keeps the poller's descriptor out of any child process started later.
    poller.m_epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller.m_epoll_fd < 0)
        return base::fail_errno(errno);
    return poller;
}

base::Result<> Poller::watch(int fd, unsigned interest, void* tag)
{
    epoll_event event {};
    event.events = ((interest & READABLE) ? EPOLLIN : 0u) | ((interest & WRITABLE) ? EPOLLOUT : 0u);
    event.data.ptr = tag;
    // Modifying first and adding only on ENOENT lets one call serve both the first watch of a
    // descriptor and later changes of interest.
    if (::epoll_ctl(m_epoll_fd, EPOLL_CTL_MOD, fd, &event) == 0)
        return {};
    if (errno == ENOENT && ::epoll_ctl(m_epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0)
        return {};
    return base::fail_errno(errno);
}

void Poller::before_close(int)
{
}

base::Result<std::span<Poller::Event const>> Poller::wait(std::chrono::milliseconds timeout)
{
    // At most 256 events come back per wait; further ready descriptors are reported by the next
    // waits.
    std::array<epoll_event, 256> events;
    int count;
    for (;;) {
        count = ::epoll_wait(
            m_epoll_fd, events.data(), static_cast<int>(events.size()), static_cast<int>(timeout.count()));
        if (count >= 0)
            break;
        if (errno != EINTR)
            return base::fail_errno(errno);
    }
    m_ready.clear();
    for (int i = 0; i < count; ++i) {
        auto flags = events[i].events;
        // Hangup and errors count as both readable and writable, so whichever call the slot makes
        // next meets them; EPOLLRDHUP counts only as readable.
        m_ready.push_back(Event { events[i].data.ptr, (flags & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0,
            (flags & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 });
    }
    return std::span<Event const>(m_ready);
}

#else

base::Result<Poller> Poller::create()
{
    return Poller();
}

base::Result<> Poller::watch(int fd, unsigned interest, void* tag)
{
    // A linear search, so each watch and before_close costs time in proportion to the number of
    // watched descriptors.
    auto found = std::find(m_watched.begin(), m_watched.end(), fd);
    if (found == m_watched.end()) {
        m_watched.push_back(fd);
        m_interest.push_back(interest);
        m_tags.push_back(tag);
        return {};
    }
    // An already watched descriptor keeps its index; only its interest and tag change, so the
    // three vectors stay aligned.
    auto index = static_cast<std::size_t>(found - m_watched.begin());
    m_interest[index] = interest;
    m_tags[index] = tag;
    return {};
}

void Poller::before_close(int fd)
{
    auto found = std::find(m_watched.begin(), m_watched.end(), fd);
    if (found == m_watched.end())
        return;
    auto index = static_cast<std::size_t>(found - m_watched.begin());
    // The same index is erased from all three vectors to keep them parallel.
    m_watched.erase(found);
    m_interest.erase(m_interest.begin() + static_cast<std::ptrdiff_t>(index));
    m_tags.erase(m_tags.begin() + static_cast<std::ptrdiff_t>(index));
}

base::Result<std::span<Poller::Event const>> Poller::wait(std::chrono::milliseconds timeout)
{
    // The pollfd array is rebuilt from the three vectors on every wait, so changes from watch take
    // effect at the next call.
    std::vector<pollfd> fds(m_watched.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i].fd = m_watched[i];
        fds[i].events = static_cast<short>(
            ((m_interest[i] & READABLE) ? POLLIN : 0) | ((m_interest[i] & WRITABLE) ? POLLOUT : 0));
    }
    int count;
    for (;;) {
        count = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(timeout.count()));
        if (count >= 0)
            break;
        if (errno != EINTR)
            return base::fail_errno(errno);
    }
    m_ready.clear();
    // poll's result counts the descriptors with nonzero revents, so the loop stops once that many
    // events are collected.
    for (std::size_t i = 0; i < fds.size() && count > 0; ++i) {
        if (fds[i].revents == 0)
            continue;
        --count;
        m_ready.push_back(Event { m_tags[i], (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0,
            (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 });
    }
    return std::span<Event const>(m_ready);
}

#endif

// Moving leaves -1 in the source, so only this object's destructor closes the epoll descriptor.
Poller::Poller(Poller&& other) noexcept
    : m_epoll_fd(std::exchange(other.m_epoll_fd, -1))
    , m_watched(std::move(other.m_watched))
    , m_interest(std::move(other.m_interest))
    , m_tags(std::move(other.m_tags))
    , m_ready(std::move(other.m_ready))
{
}

// In the poll(2) build m_epoll_fd stays at -1 for the whole life of the object.
Poller::~Poller()
{
    base::sys::close_fd(m_epoll_fd);
}

}
