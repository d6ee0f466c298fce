/*
 * Asks a process to stop with SIGINT through "kill -2", gives it the grace period, and moves on to
 * "kill -9" when "ps -p" still lists it or the gentle kill failed. A tool that cannot be run
 * returns its error at once.
 */
#include "service/process/kill_process.h"

#include "base/system_calls.h"
#include "service/process/run_program.h"
#include "service/process/text.h"

#include <limits>
#include <string>

namespace service::process {

base::Result<> kill_process(std::uint32_t pid, std::chrono::milliseconds tool_limit)
{
    std::string id = std::to_string(pid);
    // "kill -9 0" signals the caller's process group and "kill -9 4294967295" every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return base::fail("Invalid process id: " + id);

    RunOptions options { StdinMode::null_device, tool_limit };
    auto gentle = run_program("kill", { "-2", id }, options);
    if (!gentle)
        return std::unexpected(std::move(gentle.error()));
    if (gentle->success()) {
        base::sys::sleep_for(KILL_GRACE_PERIOD);
        auto listed = run_program("ps", { "-p", id }, options);
        if (!listed)
            return std::unexpected(std::move(listed.error()));
        // A non-zero exit from ps is taken to mean the id is no longer listed, so the process has
        // ended.
        if (!listed->success())
            return {};
    }

    auto forced = run_program("kill", { "-9", id }, options);
    if (!forced)
        return std::unexpected(std::move(forced.error()));
    if (forced->success())
        return {};
    // The error output is decoded with U+FFFD in place of invalid bytes and trimmed of Unicode
    // white space.
    return base::fail("Kill command failed: " + std::string(trim_whitespace(decode_utf8_lossy(forced->err))));
}

}
