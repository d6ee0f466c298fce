// The service's runtime: worker threads that drive I/O and timers, and the blocking-task pool.
//
// The workers (one per online processor) run an Asio io_context; the only work they do for the
// program is to fire the timers of the accept loop's pauses. The main thread stays free to run
// the accept loop, which blocks on `pause` until a worker reports the timer done. Blocking tasks
// (connection handlers) go to a `BlockingPool` with room for 512 at once. Locks: none of its own
// beyond the pool's mutex.
#pragma once

#include "base/error.h"
#include "service/blocking_pool.h"

#include <chrono>
#include <memory>

namespace service {

class Runtime {
public:
    static constexpr std::size_t BLOCKING_THREADS = 512;

    // Fails when the event facility cannot be opened or a worker thread cannot be started.
    static base::Result<std::unique_ptr<Runtime>> create();
    // Stops the workers and waits for them and for the pool's threads.
    ~Runtime();

    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    // Waits on the runtime's timer for `duration`.
    void pause(std::chrono::milliseconds duration);
    // Hands a task to the blocking-task pool; never waits for it.
    void submit_blocking(BlockingPool::Task task);

    unsigned worker_count() const;

private:
    struct Workers;
    explicit Runtime(std::unique_ptr<Workers>);

    std::unique_ptr<Workers> m_workers;
    BlockingPool m_pool { BLOCKING_THREADS };
};

}
