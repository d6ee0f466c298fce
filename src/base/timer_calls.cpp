/*
 * Builds a one-shot timer on one descriptor: a timerfd with an absolute CLOCK_MONOTONIC setting
 * where platform::has_timerfd holds, otherwise a kqueue carrying one relative EVFILT_TIMER event.
 * create_timer must come first; arm_timer then replaces the single setting, and wait_timer blocks
 * until it fires. The descriptor kind also decides how wait_timer blocks: by reading the 8-byte
 * expiry count, or by fetching one kqueue event.
 */
#include "base/timer_calls.h"

#include "base/platform.h"
#include "base/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

#if defined(__linux__)
#include <sys/timerfd.h>
#else
#include <sys/event.h>
#include <sys/types.h>
#endif

namespace base::sys {

namespace {

#if !defined(__linux__)
// The one timer event of a kqueue.
constexpr uintptr_t TIMER_IDENT = 1;
#endif

}

Result<int> create_timer()
{
    int fd = -1;
    if constexpr (platform::has_timerfd) {
#if defined(__linux__)
        fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
#endif
        if (fd < 0)
            return fail_errno(errno);
    } else {
#if !defined(__linux__)
        fd = ::kqueue();
#endif
        if (fd < 0)
            return fail_errno(errno);
        // kqueue is created without a close-on-exec flag, so the flag is set afterwards; if that
        // fails, the new descriptor is closed so it does not leak.
        if (auto cloexec = set_close_on_exec(fd); !cloexec) {
            close_fd(fd);
            return std::unexpected(std::move(cloexec.error()));
        }
    }
    return fd;
}

Result<> arm_timer(int fd, std::chrono::steady_clock::time_point at)
{
    using namespace std::chrono;
    if constexpr (platform::has_timerfd) {
#if defined(__linux__)
        // The steady clock is CLOCK_MONOTONIC here, so the time point is the timer's absolute time.
        // A zero value would disarm the timer, so the earliest setting is 1 ns.
        auto since_boot = std::max(nanoseconds(1), duration_cast<nanoseconds>(at.time_since_epoch()));
        // Example: 5.25 s since boot gives tv_sec 5 and tv_nsec 250000000; TFD_TIMER_ABSTIME makes
        // this the expiry instant rather than a delay.
        auto whole = duration_cast<seconds>(since_boot);
        itimerspec setting {};
        setting.it_value.tv_sec = static_cast<time_t>(whole.count());
        setting.it_value.tv_nsec = static_cast<long>((since_boot - whole).count());
        if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &setting, nullptr) != 0)
            return fail_errno(errno);
#endif
    } else {
#if !defined(__linux__)
        // kqueue timers are relative; a past time point expires after 1 ns.
        auto wait = std::max(nanoseconds(1), ceil<nanoseconds>(at - steady_clock::now()));
        struct kevent change;
        // EV_ADD on the same TIMER_IDENT replaces any earlier setting, and EV_ONESHOT removes the
        // event once it has fired.
        EV_SET(&change, TIMER_IDENT, EVFILT_TIMER, EV_ADD | EV_ONESHOT, NOTE_NSECONDS,
            static_cast<intptr_t>(wait.count()), nullptr);
        for (;;) {
            if (::kevent(fd, &change, 1, nullptr, 0, nullptr) == 0)
                break;
            if (errno != EINTR)
                return fail_errno(errno);
        }
#else
        (void)fd;
        (void)at;
#endif
    }
    return {};
}

Result<> wait_timer(int fd)
{
    for (;;) {
        if constexpr (platform::has_timerfd) {
            std::uint64_t expirations = 0;
            // A successful timerfd read returns exactly the 8-byte count of expirations since the
            // last read; its value is not needed.
            if (::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations))
                return {};
        } else {
#if !defined(__linux__)
            struct kevent event;
            if (::kevent(fd, nullptr, 0, &event, 1, nullptr) > 0)
                return {};
#endif
        }
        if (errno != EINTR)
            return fail_errno(errno);
    }
}

}
