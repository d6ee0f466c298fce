#include "core_fixture.h"

#include "service/process/run_program.h"
#include "service/process/spawn_process.h"

#include <algorithm>
#include <cstdlib>

namespace {

using Lines = std::vector<std::string>;

// Run only as a child of the test below, whose command line names "rizid-mihomo", so the search
// finds this very process too. It ends the strays with a recorded id taken from the environment.
TEST(StrayHelper, DISABLED_EndStrays)
{
    char const* recorded = std::getenv("VARNOX_TEST_RECORDED_PID");
    ASSERT_NE(recorded, nullptr);
    service::data::CoreManager manager;
    manager.mihomo_status.pid = std::atoi(recorded);
    manager.stop_other_mihomo_processes();
}

TEST_F(CoreFixture, StraysAreEndedInOrderSparingTheServiceAndTheRecordedCore)
{
    // Copies of the fake core under the name the search looks for.
    std::string stray_path = dir.file("rizid-mihomo");
    std::filesystem::create_symlink(VARNOX_FAKE_CORE_PATH, stray_path);
    std::vector<service::process::SpawnedProcess> strays;
    for (int i = 0; i < 3; ++i) {
        auto spawned = service::process::spawn_process(stray_path, { "-d", config_dir, "-f", "stray.yaml" });
        ASSERT_TRUE(spawned) << spawned.error().message();
        strays.push_back(*spawned);
        ASSERT_TRUE(test_support::wait_until(
            [&] { return test_support::started_fake_cores(config_dir).size() == strays.size(); }));
    }
    pid_t recorded = strays[1].pid;

    ::setenv("VARNOX_TEST_RECORDED_PID", std::to_string(recorded).c_str(), 1);
    auto helper = service::process::run_program("/proc/self/exe",
        { "--gtest_filter=StrayHelper.DISABLED_EndStrays", "--gtest_also_run_disabled_tests", "rizid-mihomo" });
    ::unsetenv("VARNOX_TEST_RECORDED_PID");
    ASSERT_TRUE(helper) << helper.error().message();
    EXPECT_TRUE(helper->success()) << helper->out << helper->err;
    EXPECT_NE(helper->out.find("[  PASSED  ] 1 test"), std::string::npos) << helper->out;

    // pgrep lists ascending ids; the ends follow that order, one at a time.
    std::vector<pid_t> ended { strays[0].pid, strays[2].pid };
    std::ranges::sort(ended);
    EXPECT_EQ(events(), (Lines { std::to_string(ended[0]) + " SIGINT", std::to_string(ended[1]) + " SIGINT" }));
    EXPECT_EQ(recorder.calls(),
        (Lines { "pgrep -f rizid-mihomo", "kill -2 " + std::to_string(ended[0]), "ps -p " + std::to_string(ended[0]),
            "kill -2 " + std::to_string(ended[1]), "ps -p " + std::to_string(ended[1]) }));
    EXPECT_TRUE(test_support::wait_until([&] { return strays[0].exited->load() && strays[2].exited->load(); }));
    EXPECT_FALSE(strays[1].exited->load());
}

}
