// The soak: a bounded mix of valid, refused, broken, vanishing and idle clients against a running
// service, then the checks that it came through unchanged: every exchange as expected, descriptors
// and resident memory back where they were, no zombie children, and still answering.
#pragma once

#include "plans.h"
#include "request_frames.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace load {

struct SoakOptions {
    std::string socket_path;
    std::size_t clients { 32 };
    std::size_t threads { 1 };
    std::chrono::duration<double> duration { 60.0 };
    std::chrono::duration<double> warmup { 10.0 };
    std::optional<pid_t> pid;
    // Before each reading the service's descriptor and thread counts must stand still this long,
    // so that idle worker threads have retired on both sides of the comparison.
    std::chrono::milliseconds settle_quiet { 12000 };
    // Growth of resident memory from warm-up to the end that still counts as noise.
    std::uint64_t rss_tolerance_kib { 4096 };
    SoakSettings plans;
    bool json { false };
};

// Runs the soak, prints its report on standard output and returns the exit status: 0 when every
// expectation held, 1 otherwise.
int run_soak(RequestFrames const& frames, SoakOptions const& options);

}
