/*
 * Starts a child program for end-to-end tests and follows it until it ends. TempDir makes a unique
 * folder with mkdtemp and removes it recursively on destruction. ServiceProcess builds the child's
 * environment and arguments, opens the two output files, then forks and execs. running reaps
 * without blocking and caches the wait status in m_status, which wait_for_exit returns. The
 * destructor kills and reaps the child only when no status has been cached.
 */
#include "service_process.h"

#include "service_client.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {

TempDir::TempDir()
{
    char const* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset. mkdtemp replaces the six X's in place, so it needs a
    // writable, NUL-terminated copy of the pattern.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnox-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(std::string const& path, std::string const& text, mode_t mode)
{
    {
        // The stream is scoped so it is flushed and closed before chmod, which then sets the mode
        // regardless of the umask at creation.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing file leaves the stream failed and yields an empty string.
    text << in.rdbuf();
    return text.str();
}

ServiceProcess::ServiceProcess(TempDir const& dir, ServiceOptions options)
    : m_out_path(dir.file("service.out"))
    , m_err_path(dir.file("service.err"))
{
    // The inherited environment is copied into a map, so the key-file entry and then
    // options.environment override earlier values by name. Entries without '=' are dropped, and
    // the child gets its variables sorted by name.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment["VARNOX_SHARED_KEY_FILE"] = options.key_file;
    for (auto const& [name, value] : options.environment)
        environment[name] = value;

    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_texts;
    for (auto const& [name, value] : environment)
        env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    // execve needs a null-terminated pointer array. envp points into env_texts, so env_texts must
    // stay alive until the exec.
    envp.push_back(nullptr);
    std::string program = options.program;
    char* argv[] = { program.data(), nullptr };

    // O_CLOEXEC keeps these descriptors out of the exec'd program, except through the dup2 copies,
    // which do not carry the flag.
    int out = ::open(m_out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(m_err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0)
        throw std::runtime_error("cannot create the output files");

    m_pid = ::fork();
    if (m_pid == 0) {
        // With 0, 1 and 2 closed, the service starts with those numbers free, so its own first
        // opens land on them.
        if (options.close_standard_descriptors) {
            ::close(0);
            ::close(1);
            ::close(2);
        } else {
            // Standard input reads from /dev/null, so the child never waits on the test's
            // terminal.
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
        }
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    // The parent closes its copies before this check, so a failed fork does not leak them.
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
}

ServiceProcess::~ServiceProcess()
{
    // A cached status means the child was already reaped, and its pid may since belong to an
    // unrelated process.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    }
}

bool ServiceProcess::running()
{
    if (m_status)
        return false;
    int status = 0;
    // WNOHANG makes this a non-blocking check, and a return of 0 means the child is still running.
    // An error return is also read as still running.
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

bool ServiceProcess::wait_until_serving(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running())
            return false;
        // A successful connection is closed at once by the temporary's destructor; only whether
        // the connect is accepted matters.
        if (ServiceConnection::connect())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::optional<int> ServiceProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

std::string ServiceProcess::standard_output() const
{
    return read_file(m_out_path);
}

std::string ServiceProcess::standard_error() const
{
    return read_file(m_err_path);
}

}
