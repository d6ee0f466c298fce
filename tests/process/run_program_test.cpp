/*
 * Tests run_program, which runs a program with its arguments, collects standard output, standard
 * error and the wait status, and can enforce a time limit. RunOptions holds the stdin mode and an
 * optional limit. The tests cover draining both pipes together, passing arguments without a shell,
 * the stdin choice, the texts for start failures, the SIGPIPE disposition the child starts with,
 * and killing and reaping on timeout.
 */
#include "service/process/run_program.h"

#include "process_helpers.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using service::process::run_program;
using service::process::RunOptions;
using service::process::StdinMode;

TEST(RunProgram, CapturesBothStreamsInFullWithoutStalling)
{
    // Each stream gets far more than a pipe holds, alternately, so reading one stream at a time
    // would leave the child blocked on the other.
    std::string script = "i=0; while [ $i -lt 4 ]; do head -c 131072 /dev/zero | tr '\\0' o; "
                         "head -c 131072 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; exit 3";
    // Four rounds of 131072 bytes go to each stream, 524288 bytes per stream in all.
    auto output = run_program("sh", { "-c", script });
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->out, std::string(4 * 131072, 'o'));
    EXPECT_EQ(output->err, std::string(4 * 131072, 'e'));
    EXPECT_TRUE(WIFEXITED(output->status));
    EXPECT_EQ(WEXITSTATUS(output->status), 3);
    // Exit code 3 is not success, even though the output was captured in full.
    EXPECT_FALSE(output->success());
}

TEST(RunProgram, SuccessIsExitCodeZeroAndArgumentsPassUntouched)
{
    // Spaces, $, * and quotes reach printf unchanged, showing no shell expands them; the empty
    // argument still counts and prints [].
    auto output = run_program("printf", { "[%s]", "a b", "$HOME", "*", "'\"", "" });
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_TRUE(output->success());
    EXPECT_EQ(output->out, "[a b][$HOME][*]['\"][]");

    // A child killed by a signal has no exit code and is not a success.
    auto killed = run_program("sh", { "-c", "kill -9 $$" });
    ASSERT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(killed->status));
    EXPECT_FALSE(killed->success());
}

TEST(RunProgram, InputIsTheNullDeviceUnlessInherited)
{
    // With the null device as input, cat sees end of input at once, exits 0 and prints nothing.
    auto output = run_program("cat", {});
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->success());
    EXPECT_EQ(output->out, "");

    auto inherited = run_program("readlink", { "/proc/self/fd/0" }, { StdinMode::inherit, std::nullopt });
    // Looks up the test's own stdin by pid, since /proc/self inside the child would name the
    // child.
    auto own = run_program("readlink", { "/proc/" + std::to_string(::getpid()) + "/fd/0" });
    ASSERT_TRUE(inherited && own);
    EXPECT_EQ(inherited->out, own->out);
}

TEST(RunProgram, StartFailuresCarryTheSystemTextOrTheNulText)
{
    auto missing = run_program("/nonexistent/varnox/program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // A name without a slash is looked up on PATH, and not finding it gives the same text.
    auto not_on_path = run_program("varnox-no-such-program", {});
    ASSERT_FALSE(not_on_path);
    EXPECT_EQ(not_on_path.error().message(), "No such file or directory (os error 2)");

    // A nul byte in the program name or in any argument is refused with this fixed text.
    for (auto [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>> {
             { std::string("ec\0ho", 5), {} },
             { "echo", { "fine", std::string("a\0b", 3) } },
         }) {
        auto result = run_program(program, args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "nul byte found in provided data");
    }
}

TEST(RunProgram, ChildHasDefaultBrokenPipeActionWhileTheCallerIgnoresIt)
{
    // The caller ignores SIGPIPE while running the child; the SigIgn mask the child reports must
    // still have the SIGPIPE bit clear.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    auto output = run_program("grep", { "^SigIgn:", "/proc/self/status" });
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(output && output->success());
    // SigIgn is a hex bitmask in which bit n-1 stands for signal n.
    unsigned long long ignored = std::stoull(output->out.substr(output->out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(RunProgram, PastTheTimeLimitTheChildIsKilledAndReaped)
{
    // exec makes sleep replace the shell, so the process killed at the limit is sleep itself and
    // no grandchild keeps the pipes open.
    auto output = run_program(
        "sh", { "-c", "echo partial; exec sleep 30" }, { StdinMode::null_device, std::chrono::milliseconds(300) });
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_TRUE(output->timed_out);
    EXPECT_FALSE(output->success());
    EXPECT_TRUE(WIFSIGNALED(output->status));
    EXPECT_EQ(WTERMSIG(output->status), SIGKILL);
    // Output written before the limit is kept.
    EXPECT_EQ(output->out, "partial\n");
    EXPECT_TRUE(test_support::zombie_children().empty());

    // A limit that is never reached leaves timed_out false.
    auto quick = run_program("true", {}, { StdinMode::null_device, std::chrono::milliseconds(5000) });
    ASSERT_TRUE(quick);
    EXPECT_FALSE(quick->timed_out);
    EXPECT_TRUE(quick->success());
}

}
