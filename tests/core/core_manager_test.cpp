/*
 * Tests `CoreManager` against a fake core through `CoreFixture`. Starting runs the config test
 * with the core's arguments plus "-t" before launching the core. A second start interrupts the
 * first core, and failed tests leave the running core untouched. Stopping never signals a core
 * that has already ended. The recorded tool calls show which of "kill", "ps" and "pgrep" ran, and
 * in what order.
 */
#include "core_fixture.h"

#include <csignal>

namespace {

using Lines = std::vector<std::string>;
using test_support::process_gone;
using test_support::started_fake_cores;

TEST_F(CoreFixture, StartTestsThenLaunchesTheCoreWithExactlyItsArguments)
{
    auto request = body();
    start(request);
    auto cores = started_fake_cores(config_dir);
    ASSERT_EQ(cores.size(), 1u);
    Lines core_args { "-d", config_dir, "-f", request.config_file };
    // The fake core writes its arguments to "started.<pid>", one per line.
    EXPECT_EQ(test_support::file_lines(config_dir + "/started." + std::to_string(cores[0])), core_args);
    core_args.push_back("-t");
    EXPECT_EQ(test_support::file_lines(config_dir + "/test_args"), core_args);

    EXPECT_EQ(recorded_pid(), cores[0]);
    EXPECT_TRUE(manager.mihomo_status.running.load());
    EXPECT_EQ(manager.vuzov_status.pid.load(), cores[0]);
    EXPECT_TRUE(manager.vuzov_status.running.load());
    EXPECT_EQ(manager.get_vuzov_status(), request);

    // Nothing was recorded, so only the stray search ran.
    EXPECT_EQ(recorder.calls(), Lines { "pgrep -f rizid-mihomo" });
}

TEST_F(CoreFixture, SecondStartStopsTheFirstCoreGentlyBeforeLaunching)
{
    pid_t first = start(body());
    // Clearing drops the first start's calls, so only the stop of `first` and the stray search
    // remain.
    recorder.clear();

    pid_t second = start(body());
    EXPECT_NE(first, second);
    // The fake core logs each signal it receives in "events"; a single SIGINT shows that the first
    // core was stopped the gentle way.
    EXPECT_EQ(events(), Lines { std::to_string(first) + " SIGINT" });
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(first); }));
    EXPECT_FALSE(process_gone(second));
    EXPECT_EQ(manager.vuzov_status.pid.load(), second);
    auto id = std::to_string(first);
    // "kill -2" sends the interrupt, then "ps -p" checks whether the process is still there.
    EXPECT_EQ(recorder.calls(), (Lines { "kill -2 " + id, "ps -p " + id, "pgrep -f rizid-mihomo" }));
}

TEST_F(CoreFixture, CoreIgnoringTheInterruptIsKilled)
{
    // The empty "ignore_sigint" file makes the fake core log the interrupt as ignored instead of
    // ending.
    set_fake("ignore_sigint", "");
    pid_t first = start(body());

    start(body());
    EXPECT_EQ(events(), Lines { std::to_string(first) + " SIGINT ignored" });
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(first); }));
    EXPECT_FALSE(process_gone(recorded_pid()));
}

TEST_F(CoreFixture, FailedTestsLeaveTheCoreRunningAndTheRequestReported)
{
    pid_t running = start(body());
    recorder.clear();
    // One second, so the time-out case ends quickly; `describe_limit` turns 1000 ms into "1 s" for
    // its message.
    manager.time_limits.config_test = std::chrono::milliseconds(1000);

    set_fake("test_stdout", "level=info msg=loading\nlevel=fatal msg=\"yaml: line 3\"\n");
    set_fake("test_stderr", "level=error msg='dns: bad'\n");
    auto broken_request = body();
    broken_request.core_type.reset();
    // A path that ends in a NUL byte, which cannot be passed to exec as a C string.
    auto nul_path = std::string(VARNOX_FAKE_CORE_PATH) + std::string(1, '\0');
    struct Case {
        service::data::StartBody request;
        std::string expected;
        char const* fake_sleep_ms;
    };
    Case const cases[] = {
        { broken_request, "[broken] yaml: line 3\n[broken] dns: bad", nullptr },
        { body("/nonexistent/varnox/mihomo"), "Failed to execute config test: No such file or directory (os error 2)",
            nullptr },
        { body(nul_path), "Failed to execute config test: nul byte found in provided data", nullptr },
        { body(), "Failed to execute config test: config test timed out after 1 s", "30000" },
    };
    for (auto const& c : cases) {
        // The sleep file is written only for the last case, so the earlier cases answer at once.
        if (c.fake_sleep_ms)
            set_fake("test_sleep_ms", c.fake_sleep_ms);
        auto result = manager.start_vuzov(c.request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(manager.get_vuzov_status(), c.request);
    }

    // Nothing was stopped or launched, and the timed-out test left no process behind.
    EXPECT_TRUE(events().empty());
    // Only the running core remains a child, so the timed-out test process was ended and reaped.
    EXPECT_EQ(test_support::child_processes(), std::vector<pid_t> { running });
    EXPECT_EQ(started_fake_cores(config_dir), std::vector<pid_t> { running });
    EXPECT_EQ(recorded_pid(), running);
    EXPECT_EQ(manager.vuzov_status.pid.load(), running);
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(CoreFixture, StopMarksTheCoreStoppedAndNeverSignalsAnEndedCoreAgain)
{
    // Stopping before any start leaves the recorded id at 0.
    manager.stop_mihomo();
    EXPECT_EQ(recorded_pid(), 0);
    pid_t core = start(body());

    // The core ends by itself; its reaper notices, so its id may be someone else's by now.
    ::kill(core, SIGKILL);
    ASSERT_TRUE(test_support::wait_until([&] { return process_gone(core); }));
    recorder.clear();
    manager.stop_mihomo();
    // -1 marks a core that was recorded and is now stopped; no tool ran, because its reaper had
    // already seen it end.
    EXPECT_EQ(recorded_pid(), -1);
    EXPECT_FALSE(manager.mihomo_status.running.load());
    EXPECT_TRUE(recorder.calls().empty());

    // The client's view keeps the last start.
    EXPECT_EQ(manager.vuzov_status.pid.load(), core);
    EXPECT_TRUE(manager.vuzov_status.running.load());
    EXPECT_EQ(manager.get_vuzov_status(), body());
    manager.stop_mihomo();
    EXPECT_EQ(recorded_pid(), -1);
}

TEST(CoreManager, VersionAndEmptyStatus)
{
    service::data::CoreManager manager;
    auto version = manager.get_version();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->service, "Varnox Service");
    EXPECT_EQ(version->version, "1.1.2");
    EXPECT_EQ(manager.get_vuzov_status(), service::data::StartBody {});
}

}
