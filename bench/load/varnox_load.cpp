// varnox_load: the project's own load and soak tool for the service socket.
//
// Throughput run: many concurrent clients, each sending correctly signed requests with fresh
// timestamps on fresh connections, for a bounded time or count; reports requests per second and
// latency percentiles, optionally verifies every answer, and samples the server's memory and
// descriptors (--pid). Soak run (--soak): a bounded mix of valid and hostile traffic, then checks
// that the service came through unchanged. The key file is read like the service reads it; the
// key itself is never printed.
#include "client_calls.h"
#include "judge.h"
#include "load_engine.h"
#include "plans.h"
#include "process_stats.h"
#include "report.h"
#include "request_frames.h"
#include "service/ipc/shared_key.h"
#include "service/ipc/socket_path.h"
#include "soak.h"
#include "json/writer.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace {

// Command-line settings filled in by CLI11 in main; times are in seconds and go through millis
// where milliseconds are needed.
struct Options {
    std::string socket_path = service::ipc::SOCKET_PATH;
    std::string key_file;
    std::size_t clients = 64;
    std::size_t threads = 1;
    // duration and requests are optional so that which of them was given decides the run's bounds.
    std::optional<double> duration;
    std::optional<std::uint64_t> requests;
    double max_time = 300.0;
    double timeout = 15.0;
    std::string command = "GetVersion";
    bool verify = false;
    bool json = false;
    std::optional<pid_t> pid;
    bool soak = false;
    double warmup = 10.0;
    double idle_timeout = 10.0;
    std::optional<std::string> fake_core;
    std::string core_config_dir = "/tmp";
    double start_every = 10.0;
    std::uint64_t rss_tolerance_kib = 4096;
    double settle_quiet = 12.0;
    std::uint64_t seed = 1;
};

// Truncates to whole milliseconds: 0.0105 s gives 10 ms.
std::chrono::milliseconds millis(double seconds)
{
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

int run_throughput(load::RequestFrames const& frames, Options const& options, service::ipc::IpcCommand command)
{
    load::RunLimits limits;
    limits.clients = options.clients;
    limits.threads = options.threads;
    limits.requests = options.requests;
    // A count alone is still bounded in time.
    limits.duration
        = std::chrono::duration<double>(options.duration.value_or(options.requests ? options.max_time : 10.0));

    json::Value payload = nullptr;
    // Only StartVuzov carries a payload, built from the fake-core settings the way the soak builds
    // it; every other command sends null.
    if (command == service::ipc::IpcCommand::StartVuzov) {
        load::SoakSettings settings;
        settings.fake_core = options.fake_core;
        settings.core_config_dir = options.core_config_dir;
        payload = load::SoakSource::start_payload(settings);
    }
    // Each source index gets its own CommandSource, all sharing one payload and one per-request
    // deadline.
    auto sources = [&](std::size_t index) -> std::unique_ptr<load::PlanSource> {
        return std::make_unique<load::CommandSource>(frames, command, payload, index, millis(options.timeout));
    };
    auto judge = [&](load::Plan const& plan, load::Exchange const& exchange) {
        return load::judge_exchange(plan, exchange, frames.key(), options.verify);
    };

    std::optional<load::ServerStats> server;
    std::optional<load::PeakSampler> sampler;
    if (options.pid) {
        server.emplace();
        server->pid = *options.pid;
        server->before = load::sample_process(*options.pid);
        // The baseline is a single reading without settling, and the sampler then reads every 50
        // ms.
        sampler.emplace(*options.pid, std::chrono::milliseconds(50));
    }
    auto result = load::run_load(options.socket_path, limits, sources, judge);
    if (sampler) {
        server->peak = sampler->stop();
        // Folding the baseline in keeps the peak from reading below it, even when the run ended
        // before the sampler took any reading.
        server->peak.add(server->before);
        // Give the server a moment to close the last connections and retire what it retires.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        server->after = load::sample_process(*options.pid);
    }
    if (!result) {
        std::fprintf(stderr, "varnox_load: %s\n", result.error().full_text().c_str());
        // A run that could not be carried out exits with 2, apart from 1 for failed exchanges.
        return 2;
    }

    load::LoadReport report;
    report.command = std::string(service::ipc::command_name(command));
    report.clients = options.clients;
    // Reports at most one thread per client: 64 threads for 8 clients reports 8.
    report.threads = std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(options.clients, 1));
    report.elapsed_seconds = result->elapsed.count();
    report.checked_answers = options.verify;
    report.tally = std::move(result->tally);
    report.server = server;
    if (options.json)
        std::printf("%s\n", json::write(load::to_json(report)).c_str());
    else
        std::printf("%s", load::format_text(report).c_str());
    // Exit 0 only when no exchange failed.
    return report.tally.total_failures() == 0 ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    Options options;
    CLI::App app { "Load and soak tool for the Varnox Service socket" };
    app.add_option("--socket", options.socket_path, "socket path")->capture_default_str();
    app.add_option("--key-file", options.key_file, "shared key file (default: $VARNOX_SHARED_KEY_FILE)");
    app.add_option("--clients", options.clients, "concurrent clients")
        ->capture_default_str()
        ->check(CLI::Range(1, 8192));
    app.add_option("--threads", options.threads, "load threads")->capture_default_str()->check(CLI::Range(1, 64));
    app.add_option("--duration", options.duration, "seconds to run (default 10; soak 60)")->check(CLI::PositiveNumber);
    app.add_option("--requests", options.requests, "requests to send (then stop)")->check(CLI::PositiveNumber);
    app.add_option("--max-time", options.max_time, "time bound of a --requests run, seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--timeout", options.timeout, "per-request deadline, seconds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--command", options.command, "GetVersion, GetVuzov, StopVuzov or StartVuzov (needs --fake-core)")
        ->capture_default_str();
    app.add_flag("--verify", options.verify, "check every answer: id, signature, success");
    app.add_flag("--json", options.json, "print one JSON object instead of text");
    app.add_option("--pid", options.pid, "server process to sample (/proc)");
    app.add_flag("--soak", options.soak, "run the soak mix and its checks");
    app.add_option("--warmup", options.warmup, "soak warm-up seconds before the baseline")->capture_default_str();
    app.add_option("--idle-timeout", options.idle_timeout,
           "seconds after which the service closes a silent client (0: do not expect it)")
        ->capture_default_str();
    app.add_option("--fake-core", options.fake_core, "core program for StartVuzov");
    app.add_option("--core-config-dir", options.core_config_dir, "config directory given to the core")
        ->capture_default_str();
    app.add_option("--start-every", options.start_every, "soak: seconds between StartVuzov requests")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--rss-tolerance-kib", options.rss_tolerance_kib, "soak: resident memory growth counted as noise")
        ->capture_default_str();
    app.add_option("--settle-quiet", options.settle_quiet,
           "soak: seconds the service's descriptors and threads must stand still before a reading")
        ->capture_default_str();
    app.add_option("--seed", options.seed, "soak: random seed")->capture_default_str();
    // CLI11_PARSE returns from main on --help or on a bad option.
    CLI11_PARSE(app, argc, argv);

    auto command = service::ipc::command_from_name(options.command);
    if (!command) {
        std::fprintf(stderr, "varnox_load: unknown command %s\n", options.command.c_str());
        return 2;
    }
    // Checked before the key is read, so a bad combination fails without touching the key file.
    if (*command == service::ipc::IpcCommand::StartVuzov && !options.fake_core) {
        std::fprintf(stderr, "varnox_load: StartVuzov needs --fake-core\n");
        return 2;
    }
    // Each client holds a socket, so the limit is raised to clients plus 64 spare: 8192 clients
    // ask for 8256.
    if (auto raised = load::calls::raise_descriptor_limit(options.clients + 64); !raised) {
        std::fprintf(stderr, "varnox_load: %s\n", raised.error().full_text().c_str());
        return 2;
    }
    auto key = service::ipc::load_ipc_shared_key(
        options.key_file.empty() ? service::ipc::shared_key_path() : options.key_file);
    if (!key) {
        // Only the error message is printed, never the key.
        std::fprintf(stderr, "varnox_load: %s\n", key.error().message().c_str());
        return 2;
    }
    load::RequestFrames frames(std::move(*key));

    // Without --soak the parsed command drives a throughput run; the soak does not use --command
    // at all.
    if (!options.soak)
        return run_throughput(frames, options, *command);

    load::SoakOptions soak;
    soak.socket_path = options.socket_path;
    soak.clients = options.clients;
    soak.threads = options.threads;
    // The soak runs 60 s unless --duration is given; --requests and --max-time do not apply to it.
    soak.duration = std::chrono::duration<double>(options.duration.value_or(60.0));
    soak.warmup = std::chrono::duration<double>(options.warmup);
    soak.pid = options.pid;
    soak.rss_tolerance_kib = options.rss_tolerance_kib;
    soak.settle_quiet = millis(options.settle_quiet);
    soak.json = options.json;
    // The soak reuses --timeout as the deadline of each of its requests.
    soak.plans.deadline = millis(options.timeout);
    // An idle timeout of 0 means the service is not expected to close silent clients.
    soak.plans.idle_timeout = millis(options.idle_timeout);
    soak.plans.fake_core = options.fake_core;
    soak.plans.core_config_dir = options.core_config_dir;
    soak.plans.start_every = millis(options.start_every);
    soak.plans.seed = options.seed;
    return load::run_soak(frames, soak);
}
