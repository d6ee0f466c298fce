// Helpers for tests that start processes: waiting for conditions, checking that a process is
// gone and that no child of the test was left a zombie, and reading the fake core's records.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// Polls `condition` until it holds or `limit` passes; the result of the last poll.
bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// True once no process (not even a zombie) has this id.
bool process_gone(pid_t pid);

// Children of this process, and those of them that have ended but were not reaped.
std::vector<pid_t> child_processes();
std::vector<pid_t> zombie_children();

// Sends SIGKILL unless the process is gone, then waits until something (its reaper) reaps it.
void end_process(pid_t pid);

// Non-empty lines of a file; none if it does not exist.
std::vector<std::string> file_lines(std::string const& path);

// Process ids of the fake cores that reported ready in `folder`, ascending.
std::vector<pid_t> started_fake_cores(std::string const& folder);

}
