// A stand-in for the proxy core in tests. It reads its behaviour from files in the folder given
// after "-d" and leaves records there.
//
// With "-t" (configuration test): appends its arguments to "test_args", prints "test_stdout" and
// "test_stderr" as they are, sleeps "test_sleep_ms" milliseconds if that file exists, and exits
// with the code in "test_status" (default 0).
//
// Otherwise (running core): writes its arguments, one per line, to "started.<pid>" once it is
// ready for signals, then waits. On SIGINT it appends "<pid> SIGINT" to "events" and ends by that
// signal, or, if "ignore_sigint" exists, appends "<pid> SIGINT ignored" and keeps running.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

std::string g_folder = ".";
char g_events_path[4096];
char g_sigint_line[64];
char g_ignored_line[64];

bool exists(std::string const& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string read_whole(std::string const& path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    return text;
}

void write_whole(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

void append_to(char const* path, char const* line)
{
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_whole(fd, line);
    ::close(fd);
}

void on_sigint(int)
{
    append_to(g_events_path, g_sigint_line);
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
}

void on_sigint_ignored(int)
{
    append_to(g_events_path, g_ignored_line);
}

std::string joined_lines(std::vector<std::string> const& args)
{
    std::string text;
    for (auto const& arg : args)
        text += arg + "\n";
    return text;
}

int run_test(std::vector<std::string> const& args)
{
    std::string record = joined_lines(args);
    append_to((g_folder + "/test_args").c_str(), record.c_str());
    write_whole(STDOUT_FILENO, read_whole(g_folder + "/test_stdout"));
    write_whole(STDERR_FILENO, read_whole(g_folder + "/test_stderr"));
    if (auto sleep_ms = read_whole(g_folder + "/test_sleep_ms"); !sleep_ms.empty()) {
        long millis = std::atol(sleep_ms.c_str());
        struct timespec pause {
            millis / 1000, (millis % 1000) * 1000000
        };
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
    }
    auto status = read_whole(g_folder + "/test_status");
    return status.empty() ? 0 : std::atoi(status.c_str());
}

int run_core(std::vector<std::string> const& args)
{
    int pid = static_cast<int>(::getpid());
    std::snprintf(g_events_path, sizeof g_events_path, "%s/events", g_folder.c_str());
    std::snprintf(g_sigint_line, sizeof g_sigint_line, "%d SIGINT\n", pid);
    std::snprintf(g_ignored_line, sizeof g_ignored_line, "%d SIGINT ignored\n", pid);
    bool ignore = exists(g_folder + "/ignore_sigint");
    struct sigaction action { };
    action.sa_handler = ignore ? on_sigint_ignored : on_sigint;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);

    // Written whole and then renamed, so a test that sees the file sees all of it.
    std::string ready = g_folder + "/started." + std::to_string(pid);
    std::string partial = ready + ".partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 3;
    write_whole(fd, joined_lines(args));
    ::close(fd);
    ::rename(partial.c_str(), ready.c_str());

    for (;;)
        ::pause();
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool test = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-d" && i + 1 < args.size())
            g_folder = args[i + 1];
        if (args[i] == "-t")
            test = true;
    }
    return test ? run_test(args) : run_core(args);
}
