/*
 * Turns a LoadReport into a few text lines or one JSON object, with helpers the soak report also
 * calls. Both format_text and to_json first merge every kind's latency histogram and add up
 * failures by reason across kinds, so the headline figures cover all kinds together. They then add
 * counts, throughput and, when the report has a server, its before, peak and after readings. A
 * missing reading shows as "n/a" in text and as null in JSON.
 */
#include "report.h"

#include <cstdio>

namespace load {

std::string kib_text(std::optional<std::uint64_t> kib)
{
    if (!kib)
        return "n/a";
    char text[32];
    // KiB to MiB with one decimal: 1536 KiB prints as "1.5 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(*kib) / 1024.0);
    return text;
}

std::string count_text(std::optional<std::uint64_t> count)
{
    return count ? std::to_string(*count) : "n/a";
}

json::Value optional_number(std::optional<std::uint64_t> value)
{
    // Null rather than 0, so a reading that could not be taken is not mistaken for a real zero.
    if (!value)
        return nullptr;
    return *value;
}

json::Value latency_json(LatencyHistogram const& latency)
{
    json::Object object;
    object["count"] = latency.count();
    object["p50"] = latency.percentile(0.50);
    object["p90"] = latency.percentile(0.90);
    object["p99"] = latency.percentile(0.99);
    object["max"] = latency.max();
    object["mean"] = latency.mean();
    return object;
}

json::Value server_json(ServerStats const& server)
{
    // Each measure becomes an object of before, peak and after, any of which may be null.
    auto triple = [](std::optional<std::uint64_t> before, std::optional<std::uint64_t> peak,
                      std::optional<std::uint64_t> after) {
        json::Object object;
        object["before"] = optional_number(before);
        object["peak"] = optional_number(peak);
        object["after"] = optional_number(after);
        return json::Value(object);
    };
    json::Object object;
    object["pid"] = static_cast<std::uint64_t>(server.pid);
    object["rss_kib"] = triple(server.before.rss_kib, server.peak.rss_kib, server.after.rss_kib);
    object["descriptors"] = triple(server.before.descriptors, server.peak.descriptors, server.after.descriptors);
    object["threads"] = triple(server.before.threads, server.peak.threads, server.after.threads);
    return object;
}

json::Value kinds_json(Tally const& tally)
{
    json::Object kinds;
    for (auto const& [name, kind] : tally.kinds) {
        json::Object object;
        object["sent"] = kind.sent;
        object["as_expected"] = kind.as_expected;
        json::Object failures;
        // Failures stay split by reason within each kind, unlike the merged totals of to_json.
        for (auto const& [reason, count] : kind.failures)
            failures[reason] = count;
        object["failures"] = failures;
        object["latency_us"] = latency_json(kind.latency);
        kinds[name] = object;
    }
    return kinds;
}

std::string server_text(ServerStats const& server)
{
    std::string text = "server " + std::to_string(server.pid) + ":\n";
    text += "  resident memory  before " + kib_text(server.before.rss_kib) + ", peak " + kib_text(server.peak.rss_kib)
        + ", after " + kib_text(server.after.rss_kib) + "\n";
    text += "  descriptors      before " + count_text(server.before.descriptors) + ", peak "
        + count_text(server.peak.descriptors) + ", after " + count_text(server.after.descriptors) + "\n";
    text += "  threads          before " + count_text(server.before.threads) + ", peak "
        + count_text(server.peak.threads) + ", after " + count_text(server.after.threads) + "\n";
    return text;
}

std::string format_text(LoadReport const& report)
{
    LatencyHistogram latency;
    // A std::map keeps the reasons sorted, so the "failed:" lines come out in a stable order.
    std::map<std::string, std::uint64_t> failures;
    for (auto const& [name, kind] : report.tally.kinds) {
        latency.merge(kind.latency);
        for (auto const& [reason, count] : kind.failures)
            failures[reason] += count;
    }
    auto ok = report.tally.total_as_expected();
    char line[256];
    std::string text;
    // The buffer is 256 bytes; snprintf cuts a longer line short, for example one with a very long
    // command name, instead of writing past it.
    std::snprintf(line, sizeof line, "%s: %zu clients on %zu thread(s), %.2f s%s\n", report.command.c_str(),
        report.clients, report.threads, report.elapsed_seconds, report.checked_answers ? ", answers verified" : "");
    text += line;
    std::snprintf(line, sizeof line, "requests:    %llu answered, %llu failed, %llu connect retries\n",
        static_cast<unsigned long long>(ok), static_cast<unsigned long long>(report.tally.total_failures()),
        static_cast<unsigned long long>(report.tally.connect_retries));
    text += line;
    for (auto const& [reason, count] : failures)
        text += "  failed: " + reason + " x" + std::to_string(count) + "\n";
    // Only answers that went as expected count, and zero elapsed time gives 0 instead of a
    // division by zero: 12000 answers in 4.0 s print 3000 requests/s.
    std::snprintf(line, sizeof line, "throughput:  %.0f requests/s\n",
        report.elapsed_seconds > 0 ? static_cast<double>(ok) / report.elapsed_seconds : 0.0);
    text += line;
    std::snprintf(line, sizeof line, "latency:     p50 %llu us, p90 %llu us, p99 %llu us, max %llu us\n",
        static_cast<unsigned long long>(latency.percentile(0.50)),
        static_cast<unsigned long long>(latency.percentile(0.90)),
        static_cast<unsigned long long>(latency.percentile(0.99)), static_cast<unsigned long long>(latency.max()));
    text += line;
    if (report.server)
        text += server_text(*report.server);
    return text;
}

json::Value to_json(LoadReport const& report)
{
    LatencyHistogram latency;
    json::Object failures;
    for (auto const& [name, kind] : report.tally.kinds) {
        latency.merge(kind.latency);
        for (auto const& [reason, count] : kind.failures) {
            auto& slot = failures[reason];
            // A slot that does not yet hold an unsigned number counts as 0, so kinds sharing a
            // reason add up: 3 and 2 failures for one reason give 5.
            slot = (slot.is_unsigned() ? slot.as_unsigned() : 0) + count;
        }
    }
    auto ok = report.tally.total_as_expected();
    json::Object object;
    object["command"] = report.command;
    object["clients"] = static_cast<std::uint64_t>(report.clients);
    object["threads"] = static_cast<std::uint64_t>(report.threads);
    object["elapsed_s"] = report.elapsed_seconds;
    object["verified"] = report.checked_answers;
    object["requests_ok"] = ok;
    object["requests_failed"] = report.tally.total_failures();
    object["connect_retries"] = report.tally.connect_retries;
    object["failures"] = failures;
    // The same formula as the text report, so both outputs agree.
    object["throughput_rps"] = report.elapsed_seconds > 0 ? static_cast<double>(ok) / report.elapsed_seconds : 0.0;
    object["latency_us"] = latency_json(latency);
    // No server readings gives an explicit null, so the key is always present for scripts.
    object["server"] = report.server ? server_json(*report.server) : json::Value(nullptr);
    return object;
}

}
