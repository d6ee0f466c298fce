// One connection of the load tool: what to send and what to expect (Plan), and what happened
// (Exchange). A plan is built by a PlanSource; the engine carries it out; a Judge compares.
#pragma once

#include "latency_histogram.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace load {

enum class After {
    Read, // wait for the response (or for the server to close)
    HalfCloseThenRead, // shut down our sending side, then wait
    Vanish, // close at once, reading nothing
};

enum class Expect {
    Answer, // a response frame
    SilentClose, // the server closes without sending a byte
    Anything, // no expectation: the server only has to survive it
};

struct Plan {
    std::string kind;
    std::string bytes;
    After after { After::Read };
    Expect expect { Expect::Answer };
    std::string id;
    bool want_success { true };
    std::string want_error;
    std::chrono::milliseconds deadline { 15000 };
    bool idle { false };
};

enum class Outcome {
    Answered,
    SilentClose,
    ClosedMidResponse,
    OversizedResponse,
    TimedOut,
    ConnectFailed,
    SendFailed,
    ReceiveFailed,
    Vanished,
};

char const* outcome_name(Outcome outcome);

struct Exchange {
    Outcome outcome { Outcome::Answered };
    std::string body; // the response body, when answered
    int os_error { 0 };
    std::chrono::microseconds elapsed { 0 };
};

// Per kind of plan: how many ran, how many went as expected, why the others did not, and the
// latency of those that went as expected.
struct KindTally {
    std::uint64_t sent { 0 };
    std::uint64_t as_expected { 0 };
    std::map<std::string, std::uint64_t> failures;
    LatencyHistogram latency;

    void merge(KindTally const& other);
};

struct Tally {
    std::map<std::string, KindTally> kinds;
    std::uint64_t connect_retries { 0 };

    void merge(Tally const& other);
    std::uint64_t total_sent() const;
    std::uint64_t total_as_expected() const;
    std::uint64_t total_failures() const;
};

}
