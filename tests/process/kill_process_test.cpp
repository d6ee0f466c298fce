/*
 * Tests kill_process against a fake core program that records the interrupts it receives in an
 * events file in its folder and ignores them when an ignore_sigint file is present. The tests show
 * the order kill_process follows: an interrupt first, and a forced kill only when the process does
 * not end. They also cover how a failing or overrunning kill tool is reported, and which ids are
 * refused.
 */
#include "service/process/kill_process.h"

#include "base/process_calls.h"
#include "process_helpers.h"
#include "service/process/spawn_process.h"
#include "service_process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using service::process::kill_process;
using test_support::file_lines;

// A fake core in `folder` that the test itself waits for, so the test sees how it ended.
pid_t start_unreaped_core(std::string const& folder)
{
    // Uses spawn_program rather than spawn_process, whose reaper would collect the exit status
    // before the test can.
    auto pid = base::sys::spawn_program(VARNOX_FAKE_CORE_PATH, { "-d", folder, "-f", "core.yaml" },
        { base::sys::ChildStream::inherited(), base::sys::ChildStream::null(), base::sys::ChildStream::null() });
    EXPECT_TRUE(pid);
    // Returns 0 on failure, which the caller's ASSERT_GT catches.
    if (!pid)
        return 0;
    // Waits until the core has recorded its start, so kill_process acts on a running core rather
    // than one still starting.
    EXPECT_TRUE(test_support::wait_until([&] { return !test_support::started_fake_cores(folder).empty(); }));
    return *pid;
}

TEST(KillProcess, ProcessIgnoringTheInterruptGetsTheKillSignal)
{
    test_support::TempDir folder;
    // The presence of this file makes the fake core ignore the interrupt.
    test_support::write_file(folder.file("ignore_sigint"), "", 0644);
    pid_t pid = start_unreaped_core(folder.path());
    ASSERT_GT(pid, 0);

    EXPECT_TRUE(kill_process(static_cast<std::uint32_t>(pid)));
    auto status = base::sys::wait_for_child(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    // The core died from SIGKILL after ignoring the interrupt, which the single event line
    // confirms.
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    EXPECT_EQ(file_lines(folder.file("events")), std::vector<std::string> { std::to_string(pid) + " SIGINT ignored" });
}

TEST(KillProcess, ProcessEndingOnTheInterruptIsLeftToEnd)
{
    test_support::TempDir folder;
    auto spawned = service::process::spawn_process(VARNOX_FAKE_CORE_PATH, { "-d", folder.path(), "-f", "core.yaml" });
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(test_support::wait_until([&] { return !test_support::started_fake_cores(folder.path()).empty(); }));

    EXPECT_TRUE(kill_process(static_cast<std::uint32_t>(spawned->pid)));
    // The core ended on the interrupt, so one event is logged, no forced kill follows, and the
    // spawn reaper collects it.
    EXPECT_EQ(file_lines(folder.file("events")), std::vector<std::string> { std::to_string(spawned->pid) + " SIGINT" });
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_gone(spawned->pid); }));
}

TEST(KillProcess, FailedForcedKillReportsTheToolsTrimmedErrorOutput)
{
    // The child is already reaped, so its id names no process and the forced kill must fail.
    auto pid = base::sys::spawn_program("true", {}, {});
    ASSERT_TRUE(pid);
    ASSERT_TRUE(base::sys::wait_for_child(*pid));

    auto result = kill_process(static_cast<std::uint32_t>(*pid));
    ASSERT_FALSE(result);
    std::string const& text = result.error().message();
    EXPECT_TRUE(text.starts_with("Kill command failed: ")) << text;
    // The tool names the id it could not signal.
    EXPECT_NE(text.find(std::to_string(*pid)), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n") || text.ends_with(" ")) << text;

    // A tool that overruns its limit counts as failed; the forced kill then has nothing to say.
    auto hung = kill_process(static_cast<std::uint32_t>(*pid), std::chrono::milliseconds(0));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "Kill command failed: ");
    // The overrun tool must still have been reaped.
    EXPECT_TRUE(test_support::zombie_children().empty());
}

TEST(KillProcess, IdsTheToolsWouldReadAsGroupsAreRefused)
{
    // 0 and ids of 2^31 and above: as signed 32-bit values these are zero or negative, such as
    // 4294967295 read as -1.
    for (std::uint32_t pid : { 0u, 2147483648u, 4294967294u, 4294967295u }) {
        auto result = kill_process(pid);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Invalid process id: " + std::to_string(pid));
    }
}

}
