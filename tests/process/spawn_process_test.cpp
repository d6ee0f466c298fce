/*
 * Tests spawn_process, which starts a program in the background with output and error sent to the
 * null device and input inherited, and returns its pid along with an exited flag that a reaper
 * sets once the child ends. It also checks that start failures give the same texts as run_program.
 */
#include "service/process/spawn_process.h"

#include "process_helpers.h"

#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string link_target(std::string const& path)
{
    char buffer[PATH_MAX];
    // readlink adds no terminating nul, so the returned length sizes the string, and an error
    // gives an empty string.
    ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

TEST(SpawnProcess, OutputGoesToTheNullDeviceInputIsInheritedAndTheReaperLeavesNoZombie)
{
    auto spawned = service::process::spawn_process("sleep", { "30" });
    ASSERT_TRUE(spawned) << spawned.error().message();
    pid_t pid = spawned->pid;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    EXPECT_EQ(link_target(fds + "1"), "/dev/null");
    EXPECT_EQ(link_target(fds + "2"), "/dev/null");
    EXPECT_EQ(link_target(fds + "0"), link_target("/proc/self/fd/0"));
    // exited is read through a pointer and stays false while sleep runs.
    EXPECT_FALSE(spawned->exited->load());

    ::kill(pid, SIGTERM);
    // SIGTERM ends sleep, the reaper then sets exited, and no zombie is left behind.
    EXPECT_TRUE(test_support::wait_until([&] { return spawned->exited->load(); }));
    EXPECT_TRUE(test_support::process_gone(pid));
    EXPECT_TRUE(test_support::zombie_children().empty());
}

TEST(SpawnProcess, FailureToStartIsReported)
{
    auto missing = service::process::spawn_process("/nonexistent/varnox/core", { "-d", "x" });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    auto nul = service::process::spawn_process("sleep", { std::string("1\0", 2) });
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "nul byte found in provided data");
}

}
