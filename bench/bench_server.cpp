// The service's own costs per request, without a client process: verification and dispatch of a
// GetVersion, one whole connection served over a socket pair, and handing a task to the pool.
#include "base/startup_calls.h"
#include "base/system_calls.h"
#include "service/blocking_pool.h"
#include "service/ipc/connection_handler.h"
#include "service/ipc/request_processing.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using service::ipc::IpcCommand;

service::ipc::SigningKey const& key()
{
    static auto const value = service::ipc::SigningKey::derive("bench-key-0123456789abcdefghijklmnopqrstuvwxy");
    return value;
}

service::ipc::IpcRequest version_request()
{
    service::ipc::install_signing_key(key());
    return service::ipc::sign_request(
        key(), { "bench", base::sys::unix_seconds_now(), IpcCommand::GetVersion, nullptr, "" });
}

void BM_ProcessGetVersion(benchmark::State& state)
{
    auto request = version_request();
    for (auto _ : state) {
        auto response = service::ipc::process_request(request);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ProcessGetVersion);

void BM_ProcessForgedRequest(benchmark::State& state)
{
    auto request = version_request();
    request.signature[0] = request.signature[0] == 'a' ? 'b' : 'a';
    for (auto _ : state) {
        auto response = service::ipc::process_request(request);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ProcessForgedRequest);

// One request frame in, one response frame out, on the calling thread.
void BM_ServeOneConnection(benchmark::State& state)
{
    base::sys::ignore_broken_pipe();
    std::string body = service::ipc::write_request(version_request());
    std::string frame = { char(body.size() >> 24), char(body.size() >> 16), char(body.size() >> 8), char(body.size()) };
    frame += body;
    char answer[4096];
    for (auto _ : state) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            state.SkipWithError("socketpair");
        (void)::send(ends[0], frame.data(), frame.size(), 0);
        auto served = service::ipc::handle_unix_connection_sync(ends[1], std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(served);
        ssize_t count = ::recv(ends[0], answer, sizeof answer, 0);
        benchmark::DoNotOptimize(count);
        ::close(ends[0]);
    }
}
BENCHMARK(BM_ServeOneConnection);

void BM_PoolSubmit(benchmark::State& state)
{
    service::BlockingPool pool;
    std::atomic<std::int64_t> done { 0 };
    std::int64_t submitted = 0;
    for (auto _ : state) {
        pool.submit([&] { done.fetch_add(1, std::memory_order_relaxed); });
        ++submitted;
    }
    // Outside the timed loop: the pool must finish before it goes.
    while (done.load() != submitted) { }
}
BENCHMARK(BM_PoolSubmit)->UseRealTime();

}

BENCHMARK_MAIN();
