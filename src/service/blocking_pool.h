// The pool of threads for blocking tasks: one connection handler per thread at a time.
//
// Threads are created on demand, up to a cap; further tasks wait in arrival order. A thread that
// stays idle for the idle limit ends. `submit` only pushes under the pool's one mutex and wakes a
// thread (creating one when none is idle), so the caller never waits for a task. A thread that
// cannot be created is fatal. Lock: the pool's mutex only, never held while a task runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace service {

class BlockingPool {
public:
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
    static void run_thread(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

}
