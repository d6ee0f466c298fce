/*
 * Reads per-process figures from /proc text files and directories. sample_process takes one
 * reading of resident memory, threads and open descriptors, zombie_children scans the numeric
 * /proc entries for children in state Z, and process_alive checks one stat line. ProcessPeak folds
 * readings into per-field maxima. PeakSampler runs sample_process on its own thread, adding each
 * reading to m_peak under m_lock until stop() sets the flag and joins; stop() can be called again
 * and then just returns the peak. A file that cannot be read leaves its field empty instead of
 * failing.
 */
#include "process_stats.h"

#include "client_calls.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace load {

namespace {

std::string proc_path(pid_t pid, char const* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    // from_chars reads a leading run of digits and ignores the rest, so "1234 kB" yields 1234; a
    // leading sign, a non-digit start or a value past 64 bits gives nullopt.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end == text.data())
        return std::nullopt;
    return value;
}

// The value of a "Key:\t 1234 kB" line of /proc/<pid>/status.
std::optional<std::uint64_t> status_field(std::string const& status, std::string_view key)
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must be followed directly by ':', so a longer key that merely starts with the
        // same letters is not taken for it.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        // The search for digits starts after the colon and skips the tab and spaces; a matching
        // line without any digit gives nullopt instead of reading further lines.
        auto start = line.find_first_of("0123456789", key.size() + 1);
        if (start == std::string::npos)
            return std::nullopt;
        return parse_number(std::string_view(line).substr(start));
    }
    return std::nullopt;
}

std::optional<std::string> read_whole(std::string const& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fields of /proc/<pid>/stat after the command name, which is in parentheses and may hold
// spaces; field 3 (the state) comes first.
std::optional<std::string> stat_fields_after_name(pid_t pid)
{
    auto stat = read_whole(proc_path(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // rfind takes the last ')', so a command name that itself holds ')' cannot cut the fields
    // short; the +2 skips ") " to land on the state.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 > stat->size())
        return std::nullopt;
    return stat->substr(close + 2);
}

}

ProcessSample sample_process(pid_t pid)
{
    ProcessSample sample;
    if (auto status = read_whole(proc_path(pid, "status"))) {
        sample.rss_kib = status_field(*status, "VmRSS");
        sample.threads = status_field(*status, "Threads");
    }
    std::error_code error;
    // The error_code form keeps a missing or unreadable fd directory from throwing; descriptors
    // then stays empty.
    std::filesystem::directory_iterator entries(proc_path(pid, "fd"), error);
    if (!error) {
        std::uint64_t count = 0;
        for (auto const& entry : entries) {
            (void)entry;
            ++count;
        }
        sample.descriptors = count;
    }
    return sample;
}

std::optional<std::uint64_t> zombie_children(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error)
        return std::nullopt;
    std::uint64_t zombies = 0;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        auto child = parse_number(name);
        // The round trip through to_string keeps only names that are exactly a decimal number, so
        // a name such as "0123" is skipped.
        if (!child || std::to_string(*child) != name)
            continue;
        auto fields = stat_fields_after_name(static_cast<pid_t>(*child));
        if (!fields)
            continue; // gone meanwhile
        std::istringstream in(*fields);
        std::string state, parent;
        // The parent pid follows the state, so only zombies whose parent is `pid` are counted.
        if (in >> state >> parent && state == "Z" && parse_number(parent) == static_cast<std::uint64_t>(pid))
            ++zombies;
    }
    return zombies;
}

bool process_alive(pid_t pid)
{
    if (auto fields = stat_fields_after_name(pid))
        return !fields->starts_with("Z") && !fields->starts_with("X");
    return calls::process_exists(pid);
}

void ProcessPeak::add(ProcessSample const& sample)
{
    auto keep_max = [](std::optional<std::uint64_t>& peak, std::optional<std::uint64_t> value) {
        // An empty reading leaves the peak untouched; the first present reading becomes the peak
        // through value_or(0).
        if (value)
            peak = std::max(peak.value_or(0), *value);
    };
    keep_max(rss_kib, sample.rss_kib);
    keep_max(descriptors, sample.descriptors);
    keep_max(threads, sample.threads);
}

PeakSampler::PeakSampler(pid_t pid, std::chrono::milliseconds interval)
    : m_pid(pid)
    , m_interval(interval)
{
    m_thread = std::thread([this] {
        while (!m_stop.load()) {
            auto sample = sample_process(m_pid);
            {
                std::lock_guard guard(m_lock);
                m_peak.add(sample);
            }
            // The stop flag is checked only between samples, so stop() can wait up to one interval
            // plus one sample before the join returns.
            std::this_thread::sleep_for(m_interval);
        }
    });
}

PeakSampler::~PeakSampler()
{
    stop();
}

ProcessPeak PeakSampler::stop()
{
    if (m_thread.joinable()) {
        m_stop.store(true);
        m_thread.join();
    }
    std::lock_guard guard(m_lock);
    return m_peak;
}

}
