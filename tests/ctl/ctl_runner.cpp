/*
 * Starts a program as a child process with posix_spawn and collects its standard output, standard
 * error and exit code into a CtlRun. When asked to run unprivileged as root, it puts setpriv in
 * front of the program, with the uid and gid set to NOBODY. run_ctl always runs the varnoxctl in
 * the build directory, while run_program takes any path. The child's standard input is /dev/null.
 * Its output and error go to two pipes, which are read to end of file before waitpid reaps the
 * child.
 */
#include "ctl_runner.h"

#include <cerrno>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ctl_test {

namespace {

// Reads until end of file or until an error other than EINTR. It therefore returns only after
// every writer of the pipe has closed it. A read error just ends the text early, with no sign of
// it.
std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Used both in the access check and as the argv[0] of a wrapped command.
char const* const SETPRIV = "/usr/bin/setpriv";

}

bool can_run_unprivileged()
{
    // True for a caller that is not root, since it is unprivileged already. Also true for root
    // when setpriv is executable.
    return ::geteuid() != 0 || ::access(SETPRIV, X_OK) == 0;
}

CtlRun run_ctl(std::vector<std::string> const& arguments, RunAs as)
{
    return run_program(VARNOX_BUILD_DIR "/varnoxctl", arguments, as);
}

CtlRun run_program(std::string const& program, std::vector<std::string> const& arguments, RunAs as)
{
    std::vector<std::string> command;
    // The command is wrapped only for root. A caller that is not root runs the program directly
    // even when unprivileged is asked for. With NOBODY = 65534 the prefix is setpriv --reuid=65534
    // --regid=65534 --clear-groups --, and the program path and arguments follow it.
    if (as.unprivileged && ::geteuid() == 0) {
        auto id = std::to_string(NOBODY);
        command = { SETPRIV, "--reuid=" + id, "--regid=" + id, "--clear-groups", "--" };
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // argv points into the strings held by command, so command must stay alive until posix_spawn
    // has been called. data() gives the non-const char pointers that posix_spawn's argv type
    // needs.
    std::vector<char*> argv;
    for (auto& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    // argv[0] is always a full path, either setpriv or the given program, because posix_spawn does
    // not search PATH the way posix_spawnp does.
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent then closes its own copies of the write ends. Without that, the parent would
    // still hold a writer, and read_all would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start varnoxctl");

    CtlRun run;
    // Outputs are small, far below a pipe's buffer, so reading one after the other cannot stall.
    run.out = read_all(out[0]);
    run.err = read_all(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child ended by a signal reports -1 here rather than a signal number.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}
