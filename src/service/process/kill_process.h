// Ends one process by id with the system's tools: "kill -2", a 1-second grace period, "ps -p" to
// see whether it is still there, and "kill -9" only if it is (or if the gentle kill failed).
// Each tool runs under a time limit; one that overruns is killed and counts as failed.
// No shared state, no locks.
#pragma once

#include "base/error.h"
#include "service/process/time_limits.h"

#include <chrono>
#include <cstdint>

namespace service::process {

inline constexpr std::chrono::seconds KILL_GRACE_PERIOD { 1 };

// Fails with the system's error text when a tool cannot be run, or with "Kill command failed: "
// and the forced kill's trimmed error output. Ids 0 and above 2^31 - 1 are refused without
// running anything: the tools would read them as process groups or as "every process".
base::Result<> kill_process(std::uint32_t pid, std::chrono::milliseconds tool_limit = TOOL_TIME_LIMIT);

}
