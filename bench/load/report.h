// Reports of the load tool: a few readable lines, or one JSON object (--json) for scripts.
#pragma once

#include "exchange.h"
#include "process_stats.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace load {

struct ServerStats {
    pid_t pid { 0 };
    ProcessSample before;
    ProcessPeak peak;
    ProcessSample after;
};

struct LoadReport {
    std::string command;
    std::size_t clients { 0 };
    std::size_t threads { 0 };
    double elapsed_seconds { 0 };
    bool checked_answers { false };
    Tally tally;
    std::optional<ServerStats> server;
};

std::string format_text(LoadReport const& report);
json::Value to_json(LoadReport const& report);

// Helpers shared with the soak report.
std::string kib_text(std::optional<std::uint64_t> kib);
std::string count_text(std::optional<std::uint64_t> count);
json::Value optional_number(std::optional<std::uint64_t> value);
json::Value latency_json(LatencyHistogram const& latency);
json::Value server_json(ServerStats const& server);
json::Value kinds_json(Tally const& tally);
std::string server_text(ServerStats const& server);

}
