// Starting the core: store the request, test the configuration, stop the old cores, launch.
// Locks: `vuzov_status` (then its `runtime_config`) and `mihomo_status`, each only for a short read
// or update and never together; none is held while the test or the launch runs.
#include "service/data/core_manager.h"

#include "base/system_calls.h"
#include "base/unique_fd.h"
#include "service/core/config_verdict.h"
#include "service/process/run_program.h"
#include "service/process/spawn_process.h"

#include <fcntl.h>

namespace service::data {

namespace {

constexpr char const* NULL_DEVICE = "/dev/null";

std::vector<std::string> core_arguments(StartBody const& config)
{
    return { "-d", config.config_dir, "-f", config.config_file };
}

}

std::expected<void, std::string> CoreManager::test_config() const
{
    auto config = copy_runtime_config();
    if (!config)
        return std::unexpected("Runtime config is not set");

    auto arguments = core_arguments(*config);
    arguments.push_back("-t");
    process::RunOptions options { process::StdinMode::inherit, time_limits.config_test };
    auto output = process::run_program(config->bin_path, arguments, options);
    if (!output)
        return std::unexpected("Failed to execute config test: " + output.error().message());
    if (output->timed_out) {
        return std::unexpected("Failed to execute config test: config test timed out after "
            + process::describe_limit(time_limits.config_test));
    }
    // The exit status is not looked at: only error lines in the output reject the configuration.
    if (auto errors = core::config_test_errors(output->out, output->err); !errors.empty())
        return std::unexpected(std::move(errors));
    return {};
}

base::Result<> CoreManager::start_mihomo()
{
    auto config = copy_runtime_config();
    if (!config)
        return base::fail("Runtime config is not set");

    auto null_device = base::sys::open_file(NULL_DEVICE, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!null_device)
        return base::fail(std::string("Failed to open null device: ") + NULL_DEVICE);
    base::UniqueFd null_guard(*null_device);

    auto spawned = process::spawn_process(config->bin_path, core_arguments(*config));
    if (!spawned)
        return std::unexpected(std::move(spawned.error()));
    null_guard.reset();

    std::lock_guard guard(mihomo_status.lock);
    mihomo_status.pid.store(spawned->pid, std::memory_order_relaxed);
    mihomo_status.running.store(true, std::memory_order_relaxed);
    mihomo_status.exited = std::move(spawned->exited);
    return {};
}

std::expected<void, std::string> CoreManager::start_vuzov(StartBody body)
{
    // Stored before any check, so a status request reports it whatever happens below.
    {
        std::lock_guard status_guard(vuzov_status.lock);
        std::lock_guard config_guard(vuzov_status.runtime_config.lock);
        vuzov_status.runtime_config.body = std::move(body);
    }

    if (auto tested = test_config(); !tested)
        return tested;

    stop_mihomo();
    stop_other_mihomo_processes();

    if (auto started = start_mihomo(); !started)
        return std::unexpected("Failed to start mihomo: " + started.error().message());

    std::int32_t pid = 0;
    {
        std::lock_guard guard(mihomo_status.lock);
        pid = mihomo_status.pid.load(std::memory_order_relaxed);
    }
    if (pid < 1)
        return std::unexpected("Failed to get mihomo pid for vuzov");

    std::lock_guard guard(vuzov_status.lock);
    vuzov_status.pid.store(pid, std::memory_order_relaxed);
    vuzov_status.running.store(true, std::memory_order_relaxed);
    return {};
}

}
