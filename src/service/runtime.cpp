#include "service/runtime.h"

#include "base/startup_calls.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace service {

struct Runtime::Workers {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::vector<std::thread> threads;

    void stop()
    {
        keep_running.reset();
        io.stop();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
};

base::Result<std::unique_ptr<Runtime>> Runtime::create()
{
    std::unique_ptr<Workers> workers;
    try {
        workers = std::make_unique<Workers>();
        workers->keep_running.emplace(workers->io.get_executor());
    } catch (std::exception const& error) {
        return base::fail(std::string("cannot open the event facility: ") + error.what());
    }
    unsigned count = base::sys::online_processor_count();
    for (unsigned i = 0; i < count; ++i) {
        try {
            workers->threads.emplace_back([io = &workers->io] { io->run(); });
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
    asio::steady_timer timer(m_workers->io, duration);
    // The promise is shared with the handler so that it outlives the worker's set_value call.
    auto fired = std::make_shared<std::promise<void>>();
    auto done = fired->get_future();
    timer.async_wait([fired](std::error_code const&) { fired->set_value(); });
    done.wait();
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
