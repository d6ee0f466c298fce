// The pool of threads for blocking tasks: one connection handler per thread at a time.
//
// Threads are created on demand, up to a cap; further tasks wait in arrival order. A thread that
// stays idle for the idle limit ends. `submit` hands a task straight to the thread that went idle
// last (its cache is the warmest) and wakes that one thread alone; with no idle thread it starts
// one (below the cap) or queues the task. The caller never waits for a task. A thread that cannot
// be created is fatal.
//
// Locks: the pool's mutex guards the queue, the idle list and the counts; each thread has a small
// mutex of its own guarding its hand-off slot, so a woken thread never queues on the pool's mutex
// to pick up its task. The two are never held together, and neither while a task runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace service {

class BlockingPool {
public:
    // A lambda holding a descriptor and a time point fits the function's inline storage, so
    // submitting one allocates nothing.
    using Task = std::function<void()>;

    static constexpr std::size_t DEFAULT_MAX_THREADS = 512;
    static constexpr std::chrono::milliseconds DEFAULT_IDLE_LIMIT { 10'000 };

    explicit BlockingPool(
        std::size_t max_threads = DEFAULT_MAX_THREADS, std::chrono::milliseconds idle_limit = DEFAULT_IDLE_LIMIT);
    // Runs what is queued, then waits for every thread to end.
    ~BlockingPool();

    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    void submit(Task task);

    // Threads that exist now (running or idle), and those of them waiting for work.
    std::size_t thread_count() const;
    std::size_t idle_count() const;

private:
    struct State;
    struct Worker;
    static void run_thread(std::shared_ptr<State> state, Worker* self, Task first);

    std::shared_ptr<State> m_state;
};

}
