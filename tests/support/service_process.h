// Runs the real service binary for end-to-end tests: a private temporary folder with a key file,
// standard output and error captured into files there, and the process ended (and reaped) when
// the fixture goes. Meant for a private mount namespace, since the socket path is machine-wide.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::string const& path() const
    {
        return m_path;
    }
    std::string file(std::string const& name) const
    {
        return m_path + "/" + name;
    }

private:
    std::string m_path;
};

// Writes `text` to `path` with `mode` (set explicitly, whatever the umask).
void write_file(std::string const& path, std::string const& text, mode_t mode);
std::string read_file(std::string const& path);

struct ServiceOptions {
    // The service binary (VARNOX_SERVICE_PATH in the tests).
    std::string program;
    std::string key_file;
    // Start with descriptors 0, 1 and 2 closed.
    bool close_standard_descriptors { false };
    // Added to (or replacing in) the inherited environment.
    std::map<std::string, std::string> environment;
};

class ServiceProcess {
public:
    ServiceProcess(TempDir const& dir, ServiceOptions options);
    // Kills the service if it still runs, and reaps it.
    ~ServiceProcess();
    ServiceProcess(ServiceProcess const&) = delete;
    ServiceProcess& operator=(ServiceProcess const&) = delete;

    pid_t pid() const
    {
        return m_pid;
    }
    // Waits until a client can connect to the socket. False if the process ended or time ran out.
    bool wait_until_serving(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The raw wait status once the process has ended, or nullopt if it still runs after `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();
    // What the process wrote to its standard output and standard error.
    std::string standard_output() const;
    std::string standard_error() const;

private:
    pid_t m_pid { -1 };
    std::optional<int> m_status;
    std::string m_out_path;
    std::string m_err_path;
};

}
