// Stopping cores: the recorded one and every stray process whose command line names the core.
// Locks: `mihomo_status.lock`, held through the whole termination of the recorded core and only
// for a read in the stray search. Terminations run one after another.
#include "service/data/core_manager.h"

#include "service/core/process_ids.h"
#include "service/process/kill_process.h"
#include "service/process/run_program.h"

#include <unistd.h>

namespace service::data {

void CoreManager::stop_mihomo()
{
    std::lock_guard guard(mihomo_status.lock);
    std::int32_t pid = mihomo_status.pid.load(std::memory_order_relaxed);
    if (pid < 1)
        return;
    // Once the reaper has seen the core end, its id may already belong to another process.
    bool exited = mihomo_status.exited && mihomo_status.exited->load(std::memory_order_acquire);
    if (!exited)
        (void)process::kill_process(static_cast<std::uint32_t>(pid), time_limits.tool);
    mihomo_status.pid.store(-1, std::memory_order_relaxed);
    mihomo_status.running.store(false, std::memory_order_relaxed);
    mihomo_status.exited.reset();
}

void CoreManager::stop_other_mihomo_processes()
{
    auto own_pid = static_cast<std::uint32_t>(::getpid());
    std::int32_t recorded = 0;
    {
        std::lock_guard guard(mihomo_status.lock);
        recorded = mihomo_status.pid.load(std::memory_order_relaxed);
    }

    process::RunOptions options { process::StdinMode::null_device, time_limits.tool };
    auto listed = process::run_program("pgrep", { "-f", "rizid-mihomo" }, options);
    // A search that cannot run, or does not finish, finds nothing to end.
    if (!listed || listed->timed_out)
        return;

    for (std::uint32_t pid : core::parse_process_ids(listed->out)) {
        if (pid == own_pid)
            continue;
        if (recorded >= 2 && pid == static_cast<std::uint32_t>(recorded))
            continue;
        (void)process::kill_process(pid, time_limits.tool);
    }
}

}
