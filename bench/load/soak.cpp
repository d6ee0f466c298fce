/*
 * Runs the soak in order: a warm-up mix, a settled baseline reading, the main mix while a
 * PeakSampler tracks peaks, a StopVuzov when a fake core is in use, a settled after-reading with a
 * zombie count, and finally FINAL_PROBES GetVersion requests. Tallies of the warm-up, main and
 * stop runs are merged, and each expectation becomes a Check with a name, a pass flag and a
 * detail. The result is printed as JSON or as a table followed by PASS/FAIL lines. The exit status
 * is 0 only when every check passed; an error in the warm-up or main run returns 1 at once.
 */
#include "soak.h"

#include "judge.h"
#include "load_engine.h"
#include "process_stats.h"
#include "report.h"
#include "json/writer.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace load {

namespace {

using Clock = std::chrono::steady_clock;

// Once the traffic stops, the service is given this long to close everything and reap its children.
constexpr auto SETTLE_STEP = std::chrono::milliseconds(250);
// The "still answering" check passes only when all of these come back as expected.
constexpr std::uint64_t FINAL_PROBES = 50;

// One line of the report: a check's name, whether it held and the figures behind it.
struct Check {
    std::string name;
    bool passed;
    std::string detail;
};

// Waits until the descriptor and thread counts have stood still for `quiet` (connections closed,
// children reaped, idle pool threads retired) or `limit` has passed, then samples.
ProcessSample settle(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    auto end = Clock::now() + limit;
    auto sample = sample_process(pid);
    auto stable_since = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(SETTLE_STEP);
        auto next = sample_process(pid);
        // Any change in descriptors or threads restarts the quiet timer; with 12 s of quiet and
        // 250 ms steps, about 48 unchanged steps in a row are needed.
        if (next.descriptors != sample.descriptors || next.threads != sample.threads)
            stable_since = Clock::now();
        sample = next;
        // A zombie child keeps the wait going even when the counts stand still, and a failed scan
        // counts as none. Once `limit` passes, the last sample is returned whatever its state.
        bool zombies = zombie_children(pid).value_or(0) > 0;
        if (!zombies && Clock::now() - stable_since >= quiet)
            break;
    }
    return sample;
}

base::Result<RunResult> run_mix(RequestFrames const& frames, SoakOptions const& options, double seconds)
{
    RunLimits limits;
    limits.clients = options.clients;
    limits.threads = options.threads;
    limits.duration = std::chrono::duration<double>(seconds);
    // Threads are clamped to 1..clients and the clients are shared out evenly, the first clients %
    // threads sources taking one extra: 10 clients on 3 threads gives 4, 3 and 3.
    std::size_t threads = std::clamp<std::size_t>(options.threads, 1, std::max<std::size_t>(options.clients, 1));
    auto sources = [&](std::size_t index) -> std::unique_ptr<PlanSource> {
        std::size_t clients = options.clients / threads + (index < options.clients % threads ? 1 : 0);
        return std::make_unique<SoakSource>(frames, options.plans, index, clients);
    };
    auto judge = [&](Plan const& plan, Exchange const& exchange) {
        // The last argument asks the judge to check each answer as well.
        return judge_exchange(plan, exchange, frames.key(), true);
    };
    return run_load(options.socket_path, limits, sources, judge);
}

base::Result<RunResult> run_command(
    RequestFrames const& frames, SoakOptions const& options, service::ipc::IpcCommand command, std::uint64_t count)
{
    RunLimits limits;
    // At most 8 clients, and the request count ends the run; 60 s bounds it in any case.
    limits.clients = std::min<std::uint64_t>(count, 8);
    limits.requests = count;
    limits.duration = std::chrono::duration<double>(60.0);
    auto sources = [&](std::size_t index) -> std::unique_ptr<PlanSource> {
        return std::make_unique<CommandSource>(frames, command, nullptr, index, options.plans.deadline);
    };
    auto judge = [&](Plan const& plan, Exchange const& exchange) {
        return judge_exchange(plan, exchange, frames.key(), true);
    };
    return run_load(options.socket_path, limits, sources, judge);
}

std::string growth_text(std::optional<std::uint64_t> before, std::optional<std::uint64_t> after, bool memory)
{
    if (!before || !after)
        return "n/a";
    if (memory)
        return kib_text(before) + " -> " + kib_text(after);
    return std::to_string(*before) + " -> " + std::to_string(*after);
}

}

int run_soak(RequestFrames const& frames, SoakOptions const& options)
{
    std::vector<Check> checks;
    // The wait allows for the quiet period plus idle clients being closed and slow requests
    // running out: with 12 s quiet, 10 s idle timeout and 15 s deadline, 37 s.
    auto settle_limit = options.settle_quiet + options.plans.idle_timeout + options.plans.deadline;

    // Warm-up: the service's pool, allocator arenas and core manager come into being here, so
    // that the baseline below measures a service that has seen this traffic before.
    auto warmup = run_mix(frames, options, options.warmup.count());
    if (!warmup) {
        std::fprintf(stderr, "varnox_load: soak warm-up: %s\n", warmup.error().full_text().c_str());
        return 1;
    }
    std::optional<ServerStats> server;
    // The baseline comes after the warm-up, so first-use allocations are not counted as growth.
    if (options.pid) {
        server.emplace();
        server->pid = *options.pid;
        server->before = settle(*options.pid, options.settle_quiet, settle_limit);
    }

    std::optional<PeakSampler> sampler;
    if (options.pid)
        sampler.emplace(*options.pid, std::chrono::milliseconds(100));
    auto main = run_mix(frames, options, options.duration.count());
    // stop() joins the sampling thread and hands back the peak before the run's own result is
    // looked at.
    if (sampler)
        server->peak = sampler->stop();
    if (!main) {
        std::fprintf(stderr, "varnox_load: soak: %s\n", main.error().full_text().c_str());
        return 1;
    }

    // Warm-up exchanges count toward the checks as well as the main run's.
    Tally tally = warmup->tally;
    tally.merge(main->tally);

    // Leave no core behind, then let everything close.
    if (options.plans.fake_core) {
        // The StopVuzov tally is merged only when that run succeeded; a failed run adds nothing.
        if (auto stopped = run_command(frames, options, service::ipc::IpcCommand::StopVuzov, 1); stopped)
            tally.merge(stopped->tally);
    }
    std::optional<std::uint64_t> zombies;
    if (server) {
        server->after = settle(server->pid, options.settle_quiet, settle_limit);
        zombies = zombie_children(server->pid);
    }
    auto probe = run_command(frames, options, service::ipc::IpcCommand::GetVersion, FINAL_PROBES);

    // Expectations.
    std::uint64_t answered = 0;
    for (auto const& [name, kind] : tally.kinds) {
        // Only these four command kinds count as valid commands answered; other kinds in the mix
        // are left out of this sum.
        if (name == "GetVersion" || name == "GetVuzov" || name == "StopVuzov" || name == "StartVuzov")
            answered += kind.as_expected;
    }
    checks.push_back({ "every exchange went as expected", tally.total_failures() == 0,
        std::to_string(tally.total_as_expected()) + " of " + std::to_string(tally.total_sent()) });
    checks.push_back({ "valid commands answered", answered > 0, std::to_string(answered) + " answered with success" });
    if (server && !server->before.descriptors) {
        // No /proc (macOS): the readings are not there to compare.
        checks.push_back({ "service resources", true, "not measured: no /proc on this system" });
    } else if (server) {
        bool descriptors_ok = server->before.descriptors && server->after.descriptors
            && *server->after.descriptors <= *server->before.descriptors;
        checks.push_back({ "descriptors back to the baseline", descriptors_ok,
            growth_text(server->before.descriptors, server->after.descriptors, false) });
        bool memory_ok = server->before.rss_kib && server->after.rss_kib
            && *server->after.rss_kib <= *server->before.rss_kib + options.rss_tolerance_kib;
        checks.push_back({ "resident memory within noise (+" + kib_text(options.rss_tolerance_kib) + ")", memory_ok,
            growth_text(server->before.rss_kib, server->after.rss_kib, true) });
        // A failed zombie scan leaves zombies empty, which does not compare equal to 0, so the
        // check fails and its detail reads "n/a".
        checks.push_back({ "no zombie children", zombies == std::uint64_t { 0 }, count_text(zombies) + " in state Z" });
    }
    if (server)
        checks.push_back({ "service process alive", process_alive(server->pid), "pid " + std::to_string(server->pid) });
    // A failed probe run fails the check, and its error text becomes the detail.
    bool probes_ok = probe && probe->tally.total_as_expected() == FINAL_PROBES;
    checks.push_back({ "still answering", probes_ok,
        probe ? std::to_string(probe->tally.total_as_expected()) + " of " + std::to_string(FINAL_PROBES)
                + " verified GetVersion answers"
              : probe.error().full_text() });

    bool all_passed = std::ranges::all_of(checks, [](Check const& check) { return check.passed; });

    if (options.json) {
        json::Object object;
        object["passed"] = all_passed;
        object["clients"] = static_cast<std::uint64_t>(options.clients);
        // Both runs hold values here, since an error in either has already returned.
        object["duration_s"] = main->elapsed.count();
        object["warmup_s"] = warmup->elapsed.count();
        object["connect_retries"] = tally.connect_retries;
        object["kinds"] = kinds_json(tally);
        object["server"] = server ? server_json(*server) : json::Value(nullptr);
        object["zombies"] = optional_number(zombies);
        json::Array list;
        for (auto const& check : checks) {
            // Filled in place: building the member as a temporary trips a false "maybe
            // uninitialized" in GCC 12 at -O3.
            auto& item = list.emplace_back(json::Object {}).as_object();
            item["name"] = check.name;
            item["passed"] = check.passed;
            item["detail"] = check.detail;
        }
        object["checks"] = list;
        std::printf("%s\n", json::write(object).c_str());
        return all_passed ? 0 : 1;
    }

    // "connections" is total_sent, one per exchange.
    std::printf("soak: %zu clients, %.1f s warm-up + %.1f s, %llu connections, %llu connect retries\n", options.clients,
        warmup->elapsed.count(), main->elapsed.count(), static_cast<unsigned long long>(tally.total_sent()),
        static_cast<unsigned long long>(tally.connect_retries));
    std::printf("  %-22s %10s %10s %9s %9s  %s\n", "kind", "sent", "expected", "p50 us", "p99 us", "failures");
    for (auto const& [name, kind] : tally.kinds) {
        std::string failures;
        for (auto const& [reason, count] : kind.failures)
            failures += (failures.empty() ? "" : "; ") + reason + " x" + std::to_string(count);
        std::printf("  %-22s %10llu %10llu %9llu %9llu  %s\n", name.c_str(), static_cast<unsigned long long>(kind.sent),
            static_cast<unsigned long long>(kind.as_expected),
            static_cast<unsigned long long>(kind.latency.percentile(0.5)),
            static_cast<unsigned long long>(kind.latency.percentile(0.99)), failures.c_str());
    }
    if (server) {
        // Says which moment each server figure belongs to, since before is the settled
        // post-warm-up baseline and not the state at start.
        std::printf("(service figures: before = settled after the warm-up, peak = during the soak, after = settled)\n");
        std::printf("%s", server_text(*server).c_str());
    }
    for (auto const& check : checks)
        std::printf("%s %s: %s\n", check.passed ? "PASS" : "FAIL", check.name.c_str(), check.detail.c_str());
    std::printf("soak %s\n", all_passed ? "passed" : "FAILED");
    return all_passed ? 0 : 1;
}

}
