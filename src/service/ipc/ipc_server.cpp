#include "service/ipc/ipc_server.h"

#include "base/platform.h"
#include "base/socket_calls.h"
#include "base/system_calls.h"
#include "service/ipc/connection_handler.h"
#include "service/ipc/socket_path.h"
#include "service/ipc/socket_permissions.h"

#include <cerrno>
#include <thread>

namespace service::ipc {

namespace {

constexpr int SYSTEM_BACKLOG = -1;

template<class T> std::unexpected<base::Error> close_and_fail(int fd, base::Result<T>& failed, char const* context)
{
    base::sys::close_fd(fd);
    return std::unexpected(std::move(failed.error()).context(context));
}

void after_failed_accept(Runtime& runtime, base::Error const& error, std::string const& path)
{
    // A listener whose file lost its mode refuses clients; putting the mode back is all the
    // loop can do about it.
    if (error.message().find("Permission denied") != std::string::npos)
        (void)set_socket_permissions(path);
    runtime.pause(ACCEPT_ERROR_PAUSE);
}

[[noreturn]] void accept_forever(Runtime& runtime, int listener, std::string const& path)
{
    for (;;) {
        auto accepted = base::sys::accept_pending(listener);
        if (!accepted) {
            int code = accepted.error();
            if (code == EINTR)
                continue;
            if (code == EAGAIN || code == EWOULDBLOCK)
                runtime.pause(ACCEPT_IDLE_INTERVAL);
            else
                after_failed_accept(runtime, base::Error::from_errno(code), path);
            continue;
        }
        int connection = *accepted;
        // Where accept already made the descriptor close-on-exec, FIOCLEX would be a wasted call.
        if constexpr (!base::platform::has_accept4) {
            if (auto cloexec = base::sys::set_close_on_exec(connection); !cloexec) {
                base::sys::close_fd(connection);
                after_failed_accept(runtime, cloexec.error(), path);
                continue;
            }
        }
        auto accepted_at = std::chrono::steady_clock::now();
        // Small enough for the task's inline storage: handing it over allocates nothing.
        runtime.submit_blocking(
            [connection, accepted_at] { (void)handle_unix_connection_sync(connection, accepted_at); });
        // Let the handler just woken run before looking for the next connection: the loop only
        // pauses when nothing is pending, and a loop that races ahead of its handlers finds the
        // backlog empty and sleeps while their clients' next connections queue behind the pause.
        std::this_thread::yield();
    }
}

}

base::Result<int> open_listener(std::string const& path)
{
    if (base::sys::stat_path(path))
        (void)base::sys::unlink_path(path);

    constexpr char const* cannot_listen = "无法创建Unix域套接字监听器";
    auto socket = base::sys::create_unix_stream_socket();
    if (!socket)
        return std::unexpected(std::move(socket.error()).context(cannot_listen));
    int fd = *socket;
    if (auto done = base::sys::set_close_on_exec(fd); !done)
        return close_and_fail(fd, done, cannot_listen);
    if (auto done = base::sys::set_no_sigpipe(fd); !done)
        return close_and_fail(fd, done, cannot_listen);
    if (auto done = base::sys::bind_unix(fd, path); !done)
        return close_and_fail(fd, done, cannot_listen);
    if (auto done = base::sys::listen_socket(fd, SYSTEM_BACKLOG); !done)
        return close_and_fail(fd, done, cannot_listen);

    (void)set_socket_permissions(path);

    if (auto done = base::sys::set_nonblocking(fd, true); !done)
        return close_and_fail(fd, done, "设置非阻塞模式失败");
    return fd;
}

base::Error run_ipc_server(Runtime& runtime)
{
    std::string path = SOCKET_PATH;
    auto listener = open_listener(path);
    if (!listener)
        return std::move(listener.error());
    accept_forever(runtime, *listener, path);
}

}
