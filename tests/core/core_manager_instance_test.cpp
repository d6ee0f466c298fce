/*
 * Checks that the shared core manager is created once, on first use, even when eight threads ask
 * for it at the same moment.
 */
#include "service/core/core_manager_instance.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using service::core::COREMANAGER;

// Runs in a fresh process of its own, so no earlier test can have created the manager.
void first_use_creates_exactly_one_manager()
{
    // The exit codes tell the parent which check failed: 2 means a manager already existed, 3
    // means the threads got different objects, and 4 means the manager was not fresh.
    if (COREMANAGER.exists())
        std::exit(2);
    service::core::LockedCoreManager* seen[8] {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &COREMANAGER.get(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* manager : seen) {
        if (manager != seen[0])
            std::exit(3);
    }
    auto& shared = COREMANAGER.get();
    std::lock_guard guard(shared.lock);
    bool fresh = shared.manager.mihomo_status.pid.load() == 0 && !shared.manager.vuzov_status.running.load()
        && shared.manager.get_vuzov_status() == service::data::StartBody {};
    std::exit(COREMANAGER.exists() && &shared == seen[0] && fresh ? 0 : 4);
}

TEST(CoreManagerInstance, CreatedOnceOnFirstUseAndSharedByConcurrentCallers)
{
    // The threadsafe style re-runs the test binary for the child, so the child starts with no
    // manager.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_creates_exactly_one_manager(), testing::ExitedWithCode(0), "");
}

}
