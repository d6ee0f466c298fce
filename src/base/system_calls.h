// Thin wrappers over the system calls the project uses. All errno handling lives here (and in the
// sibling *_calls files): each wrapper retries EINTR where that is the right thing, and turns any
// other failure into an `Error` whose text is the system's description of the number.
#pragma once

#include "base/error.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/stat.h>

namespace base::sys {

// Opens with O_CLOEXEC always added.
Result<int> open_file(std::string const& path, int flags, mode_t mode = 0);
// Closes and ignores the result: after close the descriptor is gone whatever it reports.
void close_fd(int fd);

// Descriptor flags of fd (F_GETFD); the error carries EBADF for a closed descriptor.
Result<int> get_fd_flags(int fd);

// A pipe whose both ends are close-on-exec: { read end, write end }.
Result<std::array<int, 2>> make_pipe();

// One read; 0 means end of file. EINTR is retried.
Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);
// One write of at least one byte. EINTR is retried.
Result<std::size_t> write_some(int fd, std::span<std::byte const> bytes);

// Reads until end of file.
Result<std::string> read_to_end(int fd);
// Writes everything or fails.
Result<> write_all(int fd, std::span<std::byte const> bytes);

// ioctl FIOCLEX / FIONBIO.
Result<> set_close_on_exec(int fd);
Result<> set_nonblocking(int fd, bool nonblocking);

// stat(2), following symbolic links.
Result<struct stat> stat_path(std::string const& path);
Result<> unlink_path(std::string const& path);
// chmod(2), EINTR retried.
Result<> chmod_path(std::string const& path, mode_t mode);
// fstat(2).
Result<struct stat> stat_fd(int fd);

// Whole seconds since the Unix epoch on the real-time clock; 0 if the clock stands before it.
std::uint64_t unix_seconds_now();

// Sleeps the whole duration, going on after interruptions. Any other failure is fatal.
void sleep_for(std::chrono::nanoseconds duration);

}
