// The one place where the targets differ. macOS is the shipping target; Linux is where the
// project is developed and tested. Code elsewhere asks these constants and never tests the
// platform itself.
#pragma once

#include <spawn.h>
#include <sys/socket.h>

namespace base::platform {

// macOS sets "no SIGPIPE" per socket; Linux sets it per send call. The process also ignores
// SIGPIPE at start, so either way a write to a closed peer fails with EPIPE.
#if defined(SO_NOSIGPIPE)
inline constexpr bool has_so_nosigpipe = true;
inline constexpr int so_nosigpipe_option = SO_NOSIGPIPE;
#else
inline constexpr bool has_so_nosigpipe = false;
inline constexpr int so_nosigpipe_option = 0;
#endif

#if defined(MSG_NOSIGNAL)
inline constexpr int send_flags = MSG_NOSIGNAL;
#else
inline constexpr int send_flags = 0;
#endif

// Linux creates pipes close-on-exec in one call; macOS has no pipe2, so the flag is set
// afterwards. The service starts its children with posix_spawn while other threads may be
// spawning too, so the gap matters only on macOS, where posix_spawn's
// POSIX_SPAWN_CLOEXEC_DEFAULT closes it.
#if defined(__linux__)
inline constexpr bool has_pipe2 = true;
#else
inline constexpr bool has_pipe2 = false;
#endif

// Linux can accept a connection close-on-exec in one call; elsewhere FIOCLEX follows accept.
#if defined(__linux__)
inline constexpr bool has_accept4 = true;
#else
inline constexpr bool has_accept4 = false;
#endif

// A socket accepted from a non-blocking listener is non-blocking too on the BSDs and macOS; on
// Linux it starts in blocking mode, so clearing the flag there would be a wasted call.
#if defined(__linux__)
inline constexpr bool accepted_socket_inherits_nonblocking = false;
#else
inline constexpr bool accepted_socket_inherits_nonblocking = true;
#endif

// The runtime's one-shot timer: a timerfd on Linux, a kqueue timer event on macOS and the BSDs.
// Either can be set by one thread while another sleeps on it, without waking the sleeper.
#if defined(__linux__)
inline constexpr bool has_timerfd = true;
#else
inline constexpr bool has_timerfd = false;
#endif

#if defined(__APPLE__)
inline constexpr bool has_spawn_cloexec_default = true;
#else
inline constexpr bool has_spawn_cloexec_default = false;
#endif

// With POSIX_SPAWN_CLOEXEC_DEFAULT the child keeps only the descriptors its file actions name, so a
// standard stream the child inherits has to be named; elsewhere inheriting needs no action.
#if defined(__APPLE__)
inline constexpr short spawn_cloexec_default_flag = POSIX_SPAWN_CLOEXEC_DEFAULT;
inline int spawn_inherit_fd(posix_spawn_file_actions_t* actions, int fd)
{
    return ::posix_spawn_file_actions_addinherit_np(actions, fd);
}
#else
inline constexpr short spawn_cloexec_default_flag = 0;
inline int spawn_inherit_fd(posix_spawn_file_actions_t*, int)
{
    return 0;
}
#endif

}
