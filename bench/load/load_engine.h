// The load engine: many concurrent clients, each carrying out one plan per fresh connection, over
// one readiness loop per load thread. Plans come from a PlanSource (one per thread, so sources need
// no locks); outcomes go to a Judge (shared, so it must be safe to call from several threads).
// The run stops by itself: after `requests` plans or after `duration`, whichever comes first; the
// plans in flight then finish or reach their own deadline.
#pragma once

#include "base/error.h"
#include "exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace load {

class PlanSource {
public:
    virtual ~PlanSource() = default;
    // The next plan for a client of this thread.
    virtual Plan next() = 0;
    // Called once the plan's connection is over.
    virtual void finished(Plan const&)
    {
    }
};

using SourceFactory = std::function<std::unique_ptr<PlanSource>(std::size_t thread_index)>;
// An empty result means "as expected"; otherwise the reason it was not.
using Judge = std::function<std::optional<std::string>(Plan const&, Exchange const&)>;

struct RunLimits {
    std::size_t clients { 64 };
    std::size_t threads { 1 };
    std::optional<std::uint64_t> requests;
    std::chrono::duration<double> duration { 10.0 };
};

struct RunResult {
    Tally tally;
    std::chrono::duration<double> elapsed { 0 };
};

base::Result<RunResult> run_load(
    std::string const& socket_path, RunLimits const& limits, SourceFactory const& sources, Judge const& judge);

}
