#include "service/runtime.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, OneWorkerPerOnlineProcessorAndPausesOnItsTimer)
{
    auto runtime = service::Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().full_text();
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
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
    runtime->reset();
    EXPECT_TRUE(ran);
}

}
