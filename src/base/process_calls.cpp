/*
 * Starts, waits for and signals child processes, turning each failing error number into an Error.
 * spawn_program refuses NUL bytes and builds a null-terminated argv headed by the program. It then
 * fills a SpawnSetup with one file action per standard stream plus the signal attributes before
 * calling posix_spawnp. The waits retry waitpid on EINTR, while poll_descriptors reports an
 * interruption as zero ready descriptors.
 */
#include "base/process_calls.h"

#include "base/platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace base::sys {

namespace {

constexpr char const* NULL_DEVICE = "/dev/null";

// Owns the spawn attribute and file-action objects for one spawn.
class SpawnSetup {
public:
    SpawnSetup()
    {
        // Each init result is kept separately so the destructor destroys only objects that were
        // initialised. A failure is reported later through init_error.
        m_actions_error = ::posix_spawn_file_actions_init(&m_actions);
        m_attributes_error = ::posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup()
    {
        if (m_actions_error == 0)
            ::posix_spawn_file_actions_destroy(&m_actions);
        if (m_attributes_error == 0)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    int init_error() const
    {
        return m_actions_error != 0 ? m_actions_error : m_attributes_error;
    }

    int add_stream(int target, ChildStream const& stream, int null_flags)
    {
        switch (stream.kind) {
        case ChildStream::Kind::inherit:
            // On macOS this names the descriptor so it survives POSIX_SPAWN_CLOEXEC_DEFAULT.
            // Elsewhere it returns 0 and adds nothing.
            return platform::spawn_inherit_fd(&m_actions, target);
        case ChildStream::Kind::null_device:
            // The child opens /dev/null onto the target descriptor, read-only for input and
            // write-only for output and error.
            return ::posix_spawn_file_actions_addopen(&m_actions, target, NULL_DEVICE, null_flags, 0);
        case ChildStream::Kind::descriptor:
            return ::posix_spawn_file_actions_adddup2(&m_actions, stream.fd, target);
        }
        return EINVAL;
    }

    // The child gets the default action for SIGPIPE (the service ignores it) and, where the
    // platform has it, only the descriptors named above.
    int set_attributes()
    {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int error = ::posix_spawnattr_setsigdefault(&m_attributes, &defaults); error != 0)
            return error;
        // POSIX_SPAWN_SETSIGDEF makes the sigdefault set take effect. The platform flag is 0
        // except on macOS.
        short flags = POSIX_SPAWN_SETSIGDEF | platform::spawn_cloexec_default_flag;
        return ::posix_spawnattr_setflags(&m_attributes, flags);
    }

    posix_spawn_file_actions_t const* actions() const
    {
        return &m_actions;
    }
    posix_spawnattr_t const* attributes() const
    {
        return &m_attributes;
    }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
    int m_actions_error { 0 };
    int m_attributes_error { 0 };
};

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

}

Result<pid_t> spawn_program(std::string_view program, std::vector<std::string> const& args, ChildStreams const& streams)
{
    if (has_nul(program))
        return fail("nul byte found in provided data");
    for (auto const& arg : args) {
        if (has_nul(arg))
            return fail("nul byte found in provided data");
    }

    std::string program_text(program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program_text.data());
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int error = setup.init_error(); error != 0)
        return fail_errno(error);
    // All four setup results are computed before any is checked, so later steps run even when an
    // earlier one failed. The first non-zero error, in stream order, is returned.
    for (int error : { setup.add_stream(STDIN_FILENO, streams.input, O_RDONLY),
             setup.add_stream(STDOUT_FILENO, streams.output, O_WRONLY),
             setup.add_stream(STDERR_FILENO, streams.error, O_WRONLY), setup.set_attributes() }) {
        if (error != 0)
            return fail_errno(error);
    }

    pid_t pid = 0;
    if (int error
        = ::posix_spawnp(&pid, program_text.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
        error != 0)
        return fail_errno(error);
    return pid;
}

Result<int> wait_for_child(pid_t pid)
{
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<std::optional<int>> try_wait_for_child(pid_t pid)
{
    for (;;) {
        int status = 0;
        pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return status;
        // With WNOHANG, waitpid returns 0 while the child still runs, and that becomes an empty
        // optional rather than an error.
        if (result == 0)
            return std::optional<int> {};
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

Result<> send_signal(pid_t pid, int signal)
{
    if (::kill(pid, signal) != 0)
        return fail_errno(errno);
    return {};
}

Result<int> poll_descriptors(std::span<pollfd> descriptors, int timeout_ms)
{
    int ready = ::poll(descriptors.data(), static_cast<nfds_t>(descriptors.size()), timeout_ms);
    if (ready >= 0)
        return ready;
    // EINTR yields 0, the same as a timeout, so the caller must recheck its own clock.
    if (errno == EINTR)
        return 0;
    return fail_errno(errno);
}

}
