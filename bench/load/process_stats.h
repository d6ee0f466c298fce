// What the load tool reads about the server process from /proc: resident memory, open descriptors,
// threads and children left as zombies. Where /proc is missing (macOS) every reading is
// empty and the reports say "n/a". PeakSampler owns one sampling thread and one small lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace load {

struct ProcessSample {
    std::optional<std::uint64_t> rss_kib;
    std::optional<std::uint64_t> descriptors;
    std::optional<std::uint64_t> threads;
};

ProcessSample sample_process(pid_t pid);

// Children of `pid` that have ended and not been waited for (state Z).
std::optional<std::uint64_t> zombie_children(pid_t pid);

// Whether `pid` still exists and is not itself a zombie.
bool process_alive(pid_t pid);

// Running peak over a series of samples.
struct ProcessPeak {
    std::optional<std::uint64_t> rss_kib;
    std::optional<std::uint64_t> descriptors;
    std::optional<std::uint64_t> threads;

    void add(ProcessSample const& sample);
};

// Samples a process every `interval` on a thread of its own until stopped; peak() is safe to call
// from the owner at any time (one small lock guards the running peak).
class PeakSampler {
public:
    PeakSampler(pid_t pid, std::chrono::milliseconds interval);
    ~PeakSampler();
    ProcessPeak stop();

private:
    pid_t m_pid;
    std::chrono::milliseconds m_interval;
    std::mutex m_lock;
    ProcessPeak m_peak;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

}
