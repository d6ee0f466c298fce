// The service's runtime: worker threads that serve its timer, and the blocking-task pool.
//
// The workers (one per online processor) take turns serving one kernel timer: one of them sleeps
// on it, ends the pauses that are due when it expires and sets it for the next one; the others
// stand by. The only work they do for the program is to end the accept loop's pauses. The main
// thread stays free to run the accept loop, which sleeps in `pause` until a worker reports its
// time is up. A pause allocates nothing and costs one wake-up of the serving worker and one of
// the pausing thread. Blocking tasks (connection handlers) go to a `BlockingPool` with room for
// 512 at once.
//
// Locks: the timer's mutex guards the pending pauses; the serving mutex decides which worker
// sleeps on the timer and is never taken while the timer's mutex is held. The pool has its own.
#pragma once

#include "base/error.h"
#include "service/blocking_pool.h"

#include <chrono>
#include <memory>

namespace service {

class Runtime {
public:
    static constexpr std::size_t BLOCKING_THREADS = 512;

    // Fails when the timer cannot be opened or a worker thread cannot be started.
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
