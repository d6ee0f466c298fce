#include "service/process/run_program.h"

#include "base/process_calls.h"
#include "base/system_calls.h"
#include "base/unique_fd.h"

#include <algorithm>
#include <array>
#include <climits>
#include <csignal>
#include <sys/wait.h>

namespace service::process {

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Milliseconds until the deadline, rounded up so that a poll never wakes just before it; -1 for
// no deadline.
int poll_timeout(Deadline const& deadline)
{
    if (!deadline)
        return -1;
    auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(millis, INT_MAX));
}

bool passed(Deadline const& deadline)
{
    return deadline && Clock::now() >= *deadline;
}

// Ends a child that will not be waited for otherwise. Errors are moot: the child is ours, so
// the kill can only fail if it is already gone, and the wait reaps it either way.
int kill_and_reap(pid_t pid)
{
    (void)base::sys::send_signal(pid, SIGKILL);
    auto status = base::sys::wait_for_child(pid);
    return status ? *status : 0;
}

// Reads both pipes until both reach end of file or the deadline passes. Returns false on timeout.
base::Result<bool> read_both(
    std::array<base::UniqueFd, 2>& pipes, std::array<std::string*, 2> sinks, Deadline const& deadline)
{
    std::array<pollfd, 2> polled {};
    for (std::size_t i = 0; i < 2; ++i)
        polled[i] = { pipes[i].get(), POLLIN, 0 };
    std::array<std::byte, 16384> chunk;
    int open_count = 2;
    while (open_count > 0) {
        if (passed(deadline))
            return false;
        auto ready = base::sys::poll_descriptors(polled, poll_timeout(deadline));
        if (!ready)
            return std::unexpected(std::move(ready.error()));
        for (std::size_t i = 0; i < 2; ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            auto count = base::sys::read_some(pipes[i].get(), chunk);
            if (!count)
                return std::unexpected(std::move(count.error()));
            if (*count == 0) {
                // A negative descriptor is skipped by poll.
                polled[i].fd = -1;
                pipes[i].reset();
                --open_count;
                continue;
            }
            sinks[i]->append(reinterpret_cast<char const*>(chunk.data()), *count);
        }
    }
    return true;
}

// Waits for the child's exit status. Under a deadline it polls with a short, growing pause: the
// child closes its pipes as it exits, so the status normally follows at once.
base::Result<std::optional<int>> wait_until(pid_t pid, Deadline const& deadline)
{
    if (!deadline) {
        auto status = base::sys::wait_for_child(pid);
        if (!status)
            return std::unexpected(std::move(status.error()));
        return *status;
    }
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        auto status = base::sys::try_wait_for_child(pid);
        if (!status || *status)
            return status;
        auto left = *deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return std::optional<int> {};
        base::sys::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

}

bool ProgramOutput::success() const
{
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

base::Result<ProgramOutput> run_program(
    std::string_view program, std::vector<std::string> const& args, RunOptions options)
{
    auto out_pipe = base::sys::make_pipe();
    if (!out_pipe)
        return std::unexpected(std::move(out_pipe.error()));
    std::array<base::UniqueFd, 2> read_ends { base::UniqueFd((*out_pipe)[0]), base::UniqueFd() };
    base::UniqueFd out_write((*out_pipe)[1]);
    auto err_pipe = base::sys::make_pipe();
    if (!err_pipe)
        return std::unexpected(std::move(err_pipe.error()));
    read_ends[1].reset((*err_pipe)[0]);
    base::UniqueFd err_write((*err_pipe)[1]);

    base::sys::ChildStreams streams {
        options.input == StdinMode::inherit ? base::sys::ChildStream::inherited() : base::sys::ChildStream::null(),
        base::sys::ChildStream::from(out_write.get()),
        base::sys::ChildStream::from(err_write.get()),
    };
    Deadline deadline;
    if (options.time_limit)
        deadline = Clock::now() + *options.time_limit;
    auto pid = base::sys::spawn_program(program, args, streams);
    // Only the child may keep the write ends, or the reads below would never see end of file.
    out_write.reset();
    err_write.reset();
    if (!pid)
        return std::unexpected(std::move(pid.error()));

    ProgramOutput output;
    auto finished = read_both(read_ends, { &output.out, &output.err }, deadline);
    if (!finished) {
        kill_and_reap(*pid);
        return std::unexpected(std::move(finished.error()));
    }
    if (*finished) {
        auto status = wait_until(*pid, deadline);
        if (!status) {
            kill_and_reap(*pid);
            return std::unexpected(std::move(status.error()));
        }
        if (*status) {
            output.status = **status;
            return output;
        }
    }
    output.timed_out = true;
    output.status = kill_and_reap(*pid);
    return output;
}

}
