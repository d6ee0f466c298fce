#include "service/blocking_pool.h"

#include "base/fatal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace service {

// Shared with the threads, so that a thread that outlives the pool object never touches freed
// memory.
struct BlockingPool::State {
    std::size_t max_threads;
    std::chrono::milliseconds idle_limit;

    mutable std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<Task> queue;
    std::size_t threads { 0 };
    std::size_t idle { 0 };
    bool stopping { false };
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : m_state(std::make_shared<State>())
{
    base::verify(max_threads > 0, "a blocking pool needs room for one thread");
    m_state->max_threads = max_threads;
    m_state->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool()
{
    std::unique_lock guard(m_state->lock);
    m_state->stopping = true;
    m_state->work_ready.notify_all();
    m_state->all_ended.wait(guard, [&] { return m_state->threads == 0; });
}

void BlockingPool::submit(Task task)
{
    bool start_thread = false;
    {
        std::lock_guard guard(m_state->lock);
        m_state->queue.push_back(std::move(task));
        // Every queued task needs an idle thread of its own; an idle thread that was woken but
        // has not taken its task yet still counts as idle, so this never starts one too few.
        if (m_state->queue.size() > m_state->idle && m_state->threads < m_state->max_threads) {
            ++m_state->threads;
            start_thread = true;
        } else {
            m_state->work_ready.notify_one();
        }
    }
    if (!start_thread)
        return;
    try {
        std::thread(run_thread, m_state).detach();
    } catch (std::system_error const&) {
        base::fatal("cannot create a thread for a blocking task");
    }
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->threads;
}

std::size_t BlockingPool::idle_count() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->idle;
}

void BlockingPool::run_thread(std::shared_ptr<State> state)
{
    std::unique_lock guard(state->lock);
    for (;;) {
        if (state->queue.empty()) {
            if (state->stopping)
                break;
            ++state->idle;
            bool woken = state->work_ready.wait_for(
                guard, state->idle_limit, [&] { return !state->queue.empty() || state->stopping; });
            --state->idle;
            if (!woken)
                break;
            continue;
        }
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        guard.unlock();
        task();
        task = nullptr;
        guard.lock();
    }
    --state->threads;
    if (state->threads == 0)
        state->all_ended.notify_all();
}

}
