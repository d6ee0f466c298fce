/*
 * Implements `Runtime`: the workers take turns through `serving` to sleep on one kernel timer,
 * while `pause` links a node on the caller's stack into a list sorted by due time and waits on
 * `pause_done`. The waking worker ends the due nodes, re-arms the timer for the next one and
 * notifies. `stop` sets `stopping` and fires the timer, so the workers leave one after another.
 */
#include "service/runtime.h"

#include "base/fatal.h"
#include "base/startup_calls.h"
#include "base/system_calls.h"
#include "base/timer_calls.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace service {

namespace {

// One call of `pause`, on the pausing thread's stack while it waits.
struct PendingPause {
    std::chrono::steady_clock::time_point due;
    PendingPause* next { nullptr };
    bool done { false };
};

}

struct Runtime::Workers {
    int timer { -1 };

    // Guards `earliest`, `stopping` and the pauses' `done`.
    std::mutex lock;
    std::condition_variable pause_done;
    // Pending pauses, soonest first; the timer is set for the first.
    PendingPause* earliest { nullptr };
    bool stopping { false };

    // Held by the worker that sleeps on the timer.
    std::mutex serving;
    std::vector<std::thread> threads;

    ~Workers()
    {
        base::sys::close_fd(timer);
    }

    void arm(std::chrono::steady_clock::time_point at)
    {
        if (auto armed = base::sys::arm_timer(timer, at); !armed)
            base::fatal("cannot set the runtime's timer: " + armed.error().full_text());
    }

    void serve()
    {
        // Only the holder of `serving` runs this loop; the other workers block here, and each one
        // gets its turn after the previous one returns on `stopping`.
        std::lock_guard turn(serving);
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (stopping)
                    return;
            }
            // Blocks outside `lock`, so `pause` can add nodes and re-arm the timer in the
            // meantime.
            if (auto expired = base::sys::wait_timer(timer); !expired)
                base::fatal("cannot wait on the runtime's timer: " + expired.error().full_text());
            bool ended_any = false;
            {
                std::lock_guard guard(lock);
                if (stopping)
                    return;
                auto now = std::chrono::steady_clock::now();
                // Ends every due node, not just the first: two nodes due at 5 both end on one
                // expiry, while a node due at 8 stays and gets the timer.
                while (earliest && earliest->due <= now) {
                    PendingPause* due = earliest;
                    earliest = due->next;
                    due->done = true;
                    ended_any = true;
                }
                if (earliest)
                    arm(earliest->due);
            }
            if (ended_any)
                pause_done.notify_all();
        }
    }

    void stop()
    {
        {
            std::lock_guard guard(lock);
            stopping = true;
            // Wakes the serving worker; each one after it sees `stopping` before it sleeps.
            arm(std::chrono::steady_clock::now());
        }
        for (auto& thread : threads)
            thread.join();
        // Leaves no joinable thread for the vector's destructor, and makes a second `stop` join
        // nothing.
        threads.clear();
    }
};

base::Result<std::unique_ptr<Runtime>> Runtime::create()
{
    auto workers = std::make_unique<Workers>();
    auto timer = base::sys::create_timer();
    if (!timer)
        return std::unexpected(std::move(timer.error()).context("cannot open the runtime's timer"));
    workers->timer = *timer;
    unsigned count = base::sys::online_processor_count();
    for (unsigned i = 0; i < count; ++i) {
        try {
            // The raw pointer stays valid after the `unique_ptr` moves into the `Runtime`, because
            // the `Workers` object itself never moves.
            workers->threads.emplace_back([raw = workers.get()] { raw->serve(); });
        } catch (std::system_error const& error) {
            workers->stop();
            return base::fail(std::string("cannot start a worker thread: ") + error.what());
        }
    }
    return std::unique_ptr<Runtime>(new Runtime(std::move(workers)));
}

Runtime::Runtime(std::unique_ptr<Workers> workers)
    : m_workers(std::move(workers))
{
}

Runtime::~Runtime()
{
    m_workers->stop();
}

void Runtime::pause(std::chrono::milliseconds duration)
{
    PendingPause pause { std::chrono::steady_clock::now() + duration };
    Workers& workers = *m_workers;
    std::unique_lock guard(workers.lock);
    PendingPause** place = &workers.earliest;
    // Skips every node due no later than this one, so pauses with equal due times end in call
    // order.
    while (*place && (*place)->due <= pause.due)
        place = &(*place)->next;
    pause.next = *place;
    *place = &pause;
    // Re-arms only when this pause is the new soonest; otherwise the timer is already set for an
    // earlier one.
    if (workers.earliest == &pause)
        workers.arm(pause.due);
    // The worker unlinks the node before it sets `done`, so once this returns nothing in the list
    // points at this stack frame.
    workers.pause_done.wait(guard, [&] { return pause.done; });
}

void Runtime::submit_blocking(BlockingPool::Task task)
{
    m_pool.submit(std::move(task));
}

unsigned Runtime::worker_count() const
{
    return static_cast<unsigned>(m_workers->threads.size());
}

}
