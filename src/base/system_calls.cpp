/*
 * Wraps single system calls so callers get a Result instead of errno: each failing call becomes
 * fail_errno with the saved errno, and calls that can be interrupted are rerun while errno is
 * EINTR. Each descriptor this file creates gets close-on-exec, either through the open flag or
 * afterwards. The higher helpers build on the single-step ones: read_to_end loops over read_some
 * and write_all over write_some, so they inherit the EINTR handling.
 */
#include "base/system_calls.h"

#include "base/fatal.h"
#include "base/platform.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace base::sys {

Result<int> open_file(std::string const& path, int flags, mode_t mode)
{
    for (;;) {
        // O_CLOEXEC is ORed into whatever flags the caller passes, so a child started later never
        // inherits the descriptor; after EINTR the same call is simply repeated.
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

void close_fd(int fd)
{
    // Negative values, such as the -1 an empty owner holds, are skipped, so closing nothing does
    // no harm.
    if (fd >= 0)
        ::close(fd);
}

Result<int> get_fd_flags(int fd)
{
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return fail_errno(errno);
    return flags;
}

Result<std::array<int, 2>> make_pipe()
{
    int fds[2];
    if constexpr (platform::has_pipe2) {
#if defined(__linux__)
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail_errno(errno);
#endif
    } else {
        if (::pipe(fds) != 0)
            return fail_errno(errno);
        for (int fd : fds) {
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
                // errno is saved before the two close calls, which may overwrite it, so the
                // reported error is the fcntl one.
                int code = errno;
                ::close(fds[0]);
                ::close(fds[1]);
                return fail_errno(code);
            }
        }
    }
    return std::array<int, 2> { fds[0], fds[1] };
}

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<std::size_t> write_some(int fd, std::span<std::byte const> bytes)
{
    for (;;) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<std::string> read_to_end(int fd)
{
    std::string text;
    std::array<std::byte, 4096> chunk;
    for (;;) {
        auto count = read_some(fd, chunk);
        if (!count)
            return std::unexpected(std::move(count.error()));
        // A read of 0 bytes is end of file; an empty input yields an empty string.
        if (*count == 0)
            return text;
        text.append(reinterpret_cast<char const*>(chunk.data()), *count);
    }
}

Result<> write_all(int fd, std::span<std::byte const> bytes)
{
    while (!bytes.empty()) {
        auto count = write_some(fd, bytes);
        if (!count)
            return std::unexpected(std::move(count.error()));
        // A write that reports 0 bytes would leave the loop spinning forever, so it counts as a
        // failure.
        if (*count == 0)
            return fail("failed to write whole buffer");
        // Drops the written prefix: for 10 bytes where the first call takes 6, the next round
        // writes the remaining 4.
        bytes = bytes.subspan(*count);
    }
    return {};
}

Result<> set_close_on_exec(int fd)
{
    if (::ioctl(fd, FIOCLEX) != 0)
        return fail_errno(errno);
    return {};
}

Result<> set_nonblocking(int fd, bool nonblocking)
{
    int value = nonblocking ? 1 : 0;
    if (::ioctl(fd, FIONBIO, &value) != 0)
        return fail_errno(errno);
    return {};
}

Result<struct stat> stat_path(std::string const& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return fail_errno(errno);
    return status;
}

Result<> unlink_path(std::string const& path)
{
    if (::unlink(path.c_str()) != 0)
        return fail_errno(errno);
    return {};
}

Result<> chmod_path(std::string const& path, mode_t mode)
{
    for (;;) {
        if (::chmod(path.c_str(), mode) == 0)
            return {};
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<struct stat> stat_fd(int fd)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return fail_errno(errno);
    return status;
}

std::uint64_t unix_seconds_now()
{
    struct timespec now { };
    // A clock failure also yields 0, the same value as a time before the epoch.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        return 0;
    return static_cast<std::uint64_t>(now.tv_sec);
}

void sleep_for(std::chrono::nanoseconds duration)
{
    if (duration <= std::chrono::nanoseconds::zero())
        return;
    // Splits the duration into whole seconds and the rest: 2.5 s becomes tv_sec 2 and tv_nsec
    // 500000000.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    struct timespec remaining {
        static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())
    };
    // nanosleep writes the unslept time back into remaining, so a retry after EINTR sleeps only
    // what is left, not the whole duration again.
    while (::nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR)
            fatal("sleep failed");
    }
}

}
