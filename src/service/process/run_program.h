// Runs an outside program and captures what it prints: started directly (never through a shell),
// found through PATH when the name has no directory, with the service's environment, working
// directory and user, and SIGPIPE at its default. Standard output and standard error are read
// together through pipes, so a child that fills one while the other is read cannot stall, then
// the exit status is taken. Past an optional time limit the child is killed and reaped.
// No shared state, no locks; safe to call from any thread.
#pragma once

#include "base/error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::process {

enum class StdinMode {
    null_device,
    inherit,
};

struct RunOptions {
    StdinMode input { StdinMode::null_device };
    std::optional<std::chrono::milliseconds> time_limit;
};

struct ProgramOutput {
    int status { 0 }; // raw wait status
    bool timed_out { false }; // killed at the time limit; `status` then tells the kill
    std::string out;
    std::string err;

    // A normal exit with code 0 within the time limit.
    bool success() const;
};

// Fails only when the program cannot be started, read or waited for: "nul byte found in provided
// data" for a zero byte in the program or an argument, otherwise the system's error text.
base::Result<ProgramOutput> run_program(
    std::string_view program, std::vector<std::string> const& args, RunOptions options = {});

}
