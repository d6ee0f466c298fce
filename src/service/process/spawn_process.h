// Launches a long-running program (the core) and hands it to a detached reaper thread that waits
// for its end, so no zombie stays behind. The child keeps the service's standard input; its output
// and error output go to the null device. No locks: the reaper shares only the `exited` flag.
#pragma once

#include "base/error.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace service::process {

struct SpawnedProcess {
    pid_t pid { 0 };
    // Set by the reaper once the child has ended and been reaped. From then on the process id may
    // name another process, so nobody should signal it.
    std::shared_ptr<std::atomic<bool>> exited;
};

// Fails with "nul byte found in provided data" or the system's error text when the program cannot
// be started. Failing to start the reaper thread is fatal.
base::Result<SpawnedProcess> spawn_process(std::string_view program, std::vector<std::string> const& args);

}
