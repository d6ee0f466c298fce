/*
 * Names each Outcome for failure reasons and adds tallies together. KindTally::merge adds
 * counters, failure counts per reason and latency histograms; Tally::merge does this per kind
 * name, creating in the target any kind it lacked, and its totals sum over all kinds.
 */
#include "exchange.h"

namespace load {

// These texts go into the judge's failure reasons, which are tally keys, so changing one changes
// how failures are grouped.
char const* outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return "answered";
    case Outcome::SilentClose:
        return "closed without response";
    case Outcome::ClosedMidResponse:
        return "closed in the middle of a response";
    case Outcome::OversizedResponse:
        return "response frame too large";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::ConnectFailed:
        return "connect failed";
    case Outcome::SendFailed:
        return "send failed";
    case Outcome::ReceiveFailed:
        return "receive failed";
    case Outcome::Vanished:
        return "client vanished";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

void KindTally::merge(KindTally const& other)
{
    sent += other.sent;
    as_expected += other.as_expected;
    for (auto const& [reason, count] : other.failures)
        failures[reason] += count;
    latency.merge(other.latency);
}

void Tally::merge(Tally const& other)
{
    for (auto const& [kind, tally] : other.kinds)
        kinds[kind].merge(tally);
    connect_retries += other.connect_retries;
}

std::uint64_t Tally::total_sent() const
{
    std::uint64_t total = 0;
    for (auto const& [kind, tally] : kinds)
        total += tally.sent;
    return total;
}

std::uint64_t Tally::total_as_expected() const
{
    std::uint64_t total = 0;
    for (auto const& [kind, tally] : kinds)
        total += tally.as_expected;
    return total;
}

std::uint64_t Tally::total_failures() const
{
    // Each sent exchange either went as expected or failed, so failures are the difference; for
    // example 100 sent with 97 as expected gives 3.
    return total_sent() - total_as_expected();
}

}
