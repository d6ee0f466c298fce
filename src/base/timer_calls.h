// Thin wrappers over a one-shot kernel timer on the steady clock: a timerfd on Linux, a kqueue
// timer event elsewhere. One thread sleeps in `wait_timer` while any thread sets the timer with
// `arm_timer`; setting it does not wake the sleeper, only the timer's expiry does. Each wrapper
// turns errno into an `Error` and retries EINTR.
#pragma once

#include "base/error.h"

#include <chrono>

namespace base::sys {

// A new, disarmed timer descriptor, close-on-exec.
Result<int> create_timer();
// Sets the timer to expire once at `at` (at once when `at` has passed), replacing any earlier
// setting.
Result<> arm_timer(int fd, std::chrono::steady_clock::time_point at);
// Sleeps until the timer expires.
Result<> wait_timer(int fd);

}
