#include "service/blocking_pool.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_open; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open { false };
};

template<class Predicate> bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BlockingPool, QueuesBeyondTheCapInArrivalOrder)
{
    Gate first, second;
    std::mutex lock;
    std::vector<int> order;
    std::atomic<int> running { 0 }, most_running { 0 };
    {
        service::BlockingPool pool(2);
        auto track = [&] {
            int now = ++running;
            int seen = most_running.load();
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) { }
        };
        pool.submit([&] {
            track();
            first.wait();
            --running;
        });
        pool.submit([&] {
            track();
            second.wait();
            --running;
        });
        // Both threads are busy: these all queue, and submit returns at once for each.
        for (int i = 0; i < 50; ++i)
            pool.submit([&, i] {
                track();
                std::lock_guard guard(lock);
                order.push_back(i);
                --running;
            });
        EXPECT_LE(pool.thread_count(), 2u);
        {
            std::lock_guard guard(lock);
            EXPECT_TRUE(order.empty());
        }
        // Both gated tasks must have started before either gate opens, however slowly threads start.
        ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
        // One thread frees up and works through the queue alone, so the order is the queue's.
        second.open();
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return order.size() == 50;
        }));
        first.open();
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most_running.load(), 2);
}

TEST(BlockingPool, StartsAThreadPerWaitingTaskAndRetiresIdleOnes)
{
    service::BlockingPool pool(8, 50ms);
    Gate gate;
    std::atomic<int> started { 0 };
    for (int i = 0; i < 5; ++i)
        pool.submit([&] {
            ++started;
            gate.wait();
        });
    // Each task got a thread of its own: all five are running at once.
    ASSERT_TRUE(eventually([&] { return started == 5; }));
    EXPECT_EQ(pool.thread_count(), 5u);
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

    // After retiring, new work brings threads back.
    std::atomic<bool> ran { false };
    pool.submit([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, ReusesAnIdleThread)
{
    service::BlockingPool pool(8, 10s);
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> done { false };
        pool.submit([&] { done = true; });
        ASSERT_TRUE(eventually([&] { return done.load(); }));
        // The next task comes once the thread waits again, so it must find the thread idle.
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, DestructionRunsWhatIsQueued)
{
    std::atomic<int> ran { 0 };
    {
        service::BlockingPool pool(1);
        for (int i = 0; i < 100; ++i)
            pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(BlockingPool, TasksSubmittedAsIdleThreadsRetireAllRun)
{
    // An idle limit this short has threads retiring while tasks arrive: a task handed to a thread
    // just as its time runs out must still run, and the threads must still all end.
    std::atomic<int> ran { 0 };
    constexpr int TASKS = 1000;
    {
        service::BlockingPool pool(4, 1ms);
        for (int i = 0; i < TASKS; ++i) {
            pool.submit([&] { ++ran; });
            if (i % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * (i % 5)));
        }
        EXPECT_TRUE(eventually([&] { return ran == TASKS; }));
        EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
        EXPECT_EQ(pool.idle_count(), 0u);
    }
    EXPECT_EQ(ran.load(), TASKS);
}

}
