// The message path every request takes before any command runs: reading a start request's frame body,
// rebuilding its signing text and checking its signature; one benchmark for the whole path and one for
// each part, plus building the signed response.
#include "service/ipc/records_json.h"
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"

#include <benchmark/benchmark.h>

namespace {

using service::ipc::IpcCommand;
using service::ipc::IpcRequest;
using service::ipc::SigningKey;

// A development key; the service reads its own from the key file.
constexpr char SHARED_KEY[] = "benchmark-shared-key-of-forty-five-bytes-xyz!";

// Builds the StartVuzov payload as a JSON object of five string fields, so the benchmarks below
// read, sign and check a body of realistic size.
json::Value start_payload()
{
    json::Object payload;
    payload.emplace("bin_path", "/Users/someone/Library/Application Support/client/core/rizid-mihomo");
    payload.emplace("config_dir", "/Users/someone/Library/Application Support/client/profiles");
    payload.emplace("config_file", "/Users/someone/Library/Application Support/client/profiles/active.yaml");
    payload.emplace("core_type", "mihomo");
    payload.emplace("log_file", "/Users/someone/Library/Logs/client/core.log");
    return json::Value(std::move(payload));
}

// A signed StartVuzov body as a client would send it.
std::string start_request_body()
{
    // Installs the same derived key that signs the request below; signature_matches is given no
    // key, so the installed one is what the benchmarks check against.
    service::ipc::install_signing_key(SigningKey::derive(SHARED_KEY));
    IpcRequest request { "4f1c2a9e-8d3b-4c57-9a61-2b7e0d5f3c88", 1700000000, IpcCommand::StartVuzov, start_payload(),
        "" };
    // The request's signature field starts empty; sign_request fills it, and write_request then
    // turns the signed request into the frame body text.
    return service::ipc::write_request(service::ipc::sign_request(SigningKey::derive(SHARED_KEY), request));
}

// Times the whole verification path per iteration: parsing the body, rebuilding the signing text
// from the parsed request and comparing the signature.
void BM_VerifyStartRequest(benchmark::State& state)
{
    std::string body = start_request_body();
    for (auto _ : state) {
        auto request = service::ipc::read_request(body);
        auto text = service::ipc::request_signing_text(*request);
        bool matches = service::ipc::signature_matches(*text, request->signature);
        benchmark::DoNotOptimize(matches);
        if (!matches)
            state.SkipWithError("signature does not match");
    }
    // Throughput is iterations times the body length, so the report is in bytes of frame body per
    // second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_VerifyStartRequest);

void BM_ReadStartRequest(benchmark::State& state)
{
    std::string body = start_request_body();
    for (auto _ : state) {
        auto request = service::ipc::read_request(body);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadStartRequest);

void BM_RequestSigningText(benchmark::State& state)
{
    // The body is parsed once outside the loop, so only the rebuilding of the signing text is
    // timed.
    auto request = service::ipc::read_request(start_request_body());
    for (auto _ : state) {
        auto text = service::ipc::request_signing_text(*request);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RequestSigningText);

void BM_CheckSignature(benchmark::State& state)
{
    auto request = service::ipc::read_request(start_request_body());
    // The signing text is built once and copied out, leaving only the comparison inside the timed
    // loop.
    auto text = *service::ipc::request_signing_text(*request);
    for (auto _ : state) {
        bool matches = service::ipc::signature_matches(text, request->signature);
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_CheckSignature);

void BM_SignedStopResponse(benchmark::State& state)
{
    // create_signed_response is given no key, so the key is installed once before the loop.
    service::ipc::install_signing_key(SigningKey::derive(SHARED_KEY));
    for (auto _ : state) {
        // Each iteration signs a successful response with a fixed id and no error text, then
        // serialises it, so both steps are timed together.
        auto response = service::ipc::create_signed_response(
            "4f1c2a9e-8d3b-4c57-9a61-2b7e0d5f3c88", true, service::ipc::success_envelope(), std::nullopt);
        auto text = service::ipc::write_response(*response);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SignedStopResponse);

}

BENCHMARK_MAIN();
