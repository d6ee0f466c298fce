/*
 * Checks the service Runtime: it starts one worker per online processor, pause blocks the caller
 * for at least the requested time, and blocking tasks run apart from the caller. Several threads
 * pausing at once each end on their own timer instead of queueing behind a longer pause.
 */
#include "service/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, OneWorkerPerOnlineProcessorAndPausesOnItsTimer)
{
    auto runtime = service::Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().full_text();
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, and no positive count means the expected number falls back to
    // one worker.
    EXPECT_EQ((*runtime)->worker_count(), online > 0 ? static_cast<unsigned>(online) : 1u);

    auto before = std::chrono::steady_clock::now();
    (*runtime)->pause(30ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);

    // Blocking tasks run apart from the caller, which does not wait for them.
    std::atomic<bool> release { false }, ran { false };
    (*runtime)->submit_blocking([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
        ran = true;
    });
    (*runtime)->pause(1ms);
    release = true;
    // Destroying the runtime must wait for the still-spinning blocking task, so ran is true right
    // afterwards.
    runtime->reset();
    EXPECT_TRUE(ran);
}

TEST(Runtime, PausesFromSeveralThreadsEachEndOnTime)
{
    auto runtime = service::Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().full_text();
    // A long pause is pending first; the shorter ones that come later must not wait for it.
    std::chrono::milliseconds const lengths[] = { 2000ms, 40ms, 5ms, 25ms, 5ms };
    std::chrono::steady_clock::duration took[std::size(lengths)] {};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        threads.emplace_back([&, i] {
            auto before = std::chrono::steady_clock::now();
            (*runtime)->pause(lengths[i]);
            took[i] = std::chrono::steady_clock::now() - before;
        });
        // The 2000 ms pause gets a 20 ms head start, so it is already pending when the shorter
        // ones begin.
        if (i == 0)
            std::this_thread::sleep_for(20ms);
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        EXPECT_GE(took[i], lengths[i]) << "pause " << i;
        if (i > 0) {
            // 1000 ms is half the long pause, so any shorter pause held behind it would go over
            // this bound.
            EXPECT_LT(took[i], 1000ms) << "pause " << i << " waited for the longer one";
        }
    }
}

}
