// start_vuzov with a fake core that passes its test at once and nothing to stop, against the same
// process work done directly: the configuration test, the stray search and the launch. The
// difference is what the core manager adds. Each iteration ends its core outside the timing.
//
// The fake core is taken from $VARNOX_FAKE_CORE, else from the build tree next to this program.
#include "service/data/core_manager.h"
#include "service/process/run_program.h"
#include "service/process/spawn_process.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

std::string fake_core_path()
{
    if (char const* path = std::getenv("VARNOX_FAKE_CORE"))
        return path;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../tests/support/fake_core")
        .lexically_normal();
}

struct Setup {
    std::string core = fake_core_path();
    std::filesystem::path folder;

    Setup()
    {
        folder = std::filesystem::temp_directory_path() / ("varnox-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~Setup()
    {
        std::filesystem::remove_all(folder);
    }

    service::data::StartBody body() const
    {
        return { std::nullopt, core, folder.string(), "config.yaml", "" };
    }
};

void end_core(pid_t pid, std::atomic<bool> const& exited)
{
    ::kill(pid, SIGKILL);
    while (!exited.load())
        std::this_thread::yield();
}

void BM_StartVuzov(benchmark::State& state)
{
    Setup setup;
    if (!std::filesystem::exists(setup.core)) {
        state.SkipWithError("fake core not found; set VARNOX_FAKE_CORE");
        return;
    }
    service::data::CoreManager manager;
    auto body = setup.body();
    for (auto _ : state) {
        auto result = manager.start_vuzov(body);
        state.PauseTiming();
        if (!result) {
            state.SkipWithError(result.error().c_str());
            break;
        }
        // Nothing to stop in the next round: end the core here and forget it.
        std::lock_guard guard(manager.mihomo_status.lock);
        end_core(manager.mihomo_status.pid.load(), *manager.mihomo_status.exited);
        manager.mihomo_status.pid = 0;
        manager.mihomo_status.exited.reset();
        state.ResumeTiming();
    }
}

void BM_SameProcessWorkDirectly(benchmark::State& state)
{
    Setup setup;
    if (!std::filesystem::exists(setup.core)) {
        state.SkipWithError("fake core not found; set VARNOX_FAKE_CORE");
        return;
    }
    auto folder = setup.folder.string();
    for (auto _ : state) {
        auto test = service::process::run_program(setup.core, { "-d", folder, "-f", "config.yaml", "-t" },
            { service::process::StdinMode::inherit, service::process::CONFIG_TEST_TIME_LIMIT });
        auto search = service::process::run_program("pgrep", { "-f", "rizid-mihomo" },
            { service::process::StdinMode::null_device, service::process::TOOL_TIME_LIMIT });
        auto core = service::process::spawn_process(setup.core, { "-d", folder, "-f", "config.yaml" });
        state.PauseTiming();
        if (!test || !search || !core) {
            state.SkipWithError("a program could not be run");
            break;
        }
        end_core(core->pid, *core->exited);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_StartVuzov)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameProcessWorkDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
