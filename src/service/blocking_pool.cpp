#include "service/blocking_pool.h"

#include "base/fatal.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace service {

// One pool thread's hand-off slot and its place in the idle list. Owned by the pool's state and
// reused by later threads, so a submitter that wakes it after letting go of its lock never
// touches freed memory.
struct BlockingPool::Worker {
    // Guarded by `lock`.
    std::mutex lock;
    std::condition_variable wake;
    Task task;
    bool handed { false };
    bool stop { false };

    // Guarded by the pool's mutex.
    bool idle { false };
    Worker* newer { nullptr };
    Worker* older { nullptr };
};

// Shared with the threads, so that a thread that outlives the pool object never touches freed
// memory.
struct BlockingPool::State {
    std::size_t max_threads;
    std::chrono::milliseconds idle_limit;

    mutable std::mutex lock;
    std::condition_variable all_ended;
    std::deque<Task> queue;
    // Idle threads, the one that went idle last first.
    Worker* newest_idle { nullptr };
    std::size_t threads { 0 };
    std::size_t idle { 0 };
    bool stopping { false };
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<Worker*> spare_workers;

    void push_idle(Worker* worker)
    {
        worker->idle = true;
        worker->older = newest_idle;
        worker->newer = nullptr;
        if (newest_idle)
            newest_idle->newer = worker;
        newest_idle = worker;
        ++idle;
    }

    void remove_idle(Worker* worker)
    {
        if (worker->newer)
            worker->newer->older = worker->older;
        else
            newest_idle = worker->older;
        if (worker->older)
            worker->older->newer = worker->newer;
        worker->idle = false;
        worker->newer = worker->older = nullptr;
        --idle;
    }

    Worker* take_worker()
    {
        if (spare_workers.empty())
            return workers.emplace_back(std::make_unique<Worker>()).get();
        Worker* worker = spare_workers.back();
        spare_workers.pop_back();
        return worker;
    }

    // The calling thread ends; its slot waits for the next thread.
    void retire(Worker* worker)
    {
        spare_workers.push_back(worker);
        --threads;
        if (threads == 0)
            all_ended.notify_all();
    }
};

namespace {

void hand_over(std::mutex& lock, std::condition_variable& wake, auto&& set)
{
    {
        std::lock_guard guard(lock);
        set();
    }
    // Outside the lock: the woken thread finds it free.
    wake.notify_one();
}

}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : m_state(std::make_shared<State>())
{
    base::verify(max_threads > 0, "a blocking pool needs room for one thread");
    m_state->max_threads = max_threads;
    m_state->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool()
{
    std::vector<Worker*> idle;
    std::unique_lock guard(m_state->lock);
    m_state->stopping = true;
    // Threads that are busy see `stopping` once the queue is empty; idle ones are told here.
    while (Worker* worker = m_state->newest_idle) {
        m_state->remove_idle(worker);
        idle.push_back(worker);
    }
    guard.unlock();
    for (Worker* worker : idle)
        hand_over(worker->lock, worker->wake, [worker] { worker->stop = true; });
    guard.lock();
    m_state->all_ended.wait(guard, [&] { return m_state->threads == 0; });
}

void BlockingPool::submit(Task task)
{
    Worker* idle = nullptr;
    Worker* fresh = nullptr;
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->newest_idle) {
            idle = m_state->newest_idle;
            m_state->remove_idle(idle);
        } else if (m_state->threads < m_state->max_threads) {
            ++m_state->threads;
            fresh = m_state->take_worker();
        } else {
            m_state->queue.push_back(std::move(task));
            return;
        }
    }
    if (idle) {
        hand_over(idle->lock, idle->wake, [&] {
            idle->task = std::move(task);
            idle->handed = true;
        });
        return;
    }
    try {
        std::thread(run_thread, m_state, fresh, std::move(task)).detach();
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

void BlockingPool::run_thread(std::shared_ptr<State> state, Worker* self, Task task)
{
    // Takes the task a submitter handed over; false when the pool's end said stop instead.
    auto receive = [&](std::unique_lock<std::mutex>& guard) {
        if (self->stop)
            return false;
        task = std::move(self->task);
        self->task = nullptr;
        self->handed = false;
        guard.unlock();
        return true;
    };
    auto given = [&] { return self->handed || self->stop; };

    for (;;) {
        task();
        task = nullptr;
        {
            std::lock_guard guard(state->lock);
            if (!state->queue.empty()) {
                task = std::move(state->queue.front());
                state->queue.pop_front();
                continue;
            }
            if (state->stopping) {
                state->retire(self);
                return;
            }
            state->push_idle(self);
        }

        std::unique_lock mine(self->lock);
        if (self->wake.wait_for(mine, state->idle_limit, given)) {
            if (receive(mine))
                continue;
        } else {
            mine.unlock();
            {
                std::lock_guard guard(state->lock);
                if (self->idle) {
                    state->remove_idle(self);
                    state->retire(self);
                    return;
                }
            }
            // A submitter took this thread off the idle list just as its time ran out: its task
            // is on the way.
            mine.lock();
            self->wake.wait(mine, given);
            if (receive(mine))
                continue;
        }
        // Told to stop by the pool's end, which already took it off the idle list.
        if (mine.owns_lock())
            mine.unlock();
        std::lock_guard guard(state->lock);
        state->retire(self);
        return;
    }
}

}
