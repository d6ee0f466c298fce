// Where the load tool's plans come from. CommandSource sends one valid command again and again
// (the throughput run); SoakSource mixes valid commands with every kind of refusal, broken frame,
// vanishing and idle client (the soak). Each instance belongs to one load thread: no locks.
#pragma once

#include "load_engine.h"
#include "request_frames.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace load {

class CommandSource final : public PlanSource {
public:
    CommandSource(RequestFrames const& frames, service::ipc::IpcCommand command, json::Value payload,
        std::size_t thread_index, std::chrono::milliseconds deadline);
    Plan next() override;

private:
    RequestFrames const& m_frames;
    service::ipc::IpcCommand m_command;
    json::Value m_payload;
    std::string m_id_prefix;
    std::uint64_t m_sequence { 0 };
    std::chrono::milliseconds m_deadline;
};

struct SoakSettings {
    std::chrono::milliseconds deadline { 15000 };
    // How long the service lets a silent client hold a connection; zero: idle clients are sent but
    // not expected to be closed.
    std::chrono::milliseconds idle_timeout { 10000 };
    // An announced length above the service's cap must be refused well before the idle time-out.
    std::chrono::milliseconds prompt_refusal { 5000 };
    std::uint32_t request_cap { 1u << 20 };
    // StartVuzov with this program as the core, from the first thread only, every `start_every`.
    std::optional<std::string> fake_core;
    std::string core_config_dir { "/tmp" };
    std::chrono::milliseconds start_every { 10000 };
    std::uint64_t seed { 1 };
};

class SoakSource final : public PlanSource {
public:
    SoakSource(RequestFrames const& frames, SoakSettings const& settings, std::size_t thread_index,
        std::size_t clients_in_thread);
    Plan next() override;
    void finished(Plan const& plan) override;

    // The payload of the StartVuzov requests (also what GetVuzov reports afterwards).
    static json::Value start_payload(SoakSettings const& settings);

private:
    using Builder = Plan (SoakSource::*)();
    struct Kind {
        Builder build;
        unsigned weight;
    };

    std::string next_id();
    std::uint64_t now() const;
    Plan answer(std::string kind, std::string body, std::string id);
    Plan refusal(std::string kind, std::string body, std::string id, std::string error);
    Plan silent(std::string kind, std::string bytes, After after = After::Read);

    Plan get_version();
    Plan get_vuzov();
    Plan stop_vuzov();
    Plan start_vuzov();
    Plan reordered_request();
    Plan large_request();
    Plan wrong_signature();
    Plan stale_timestamp();
    Plan future_timestamp();
    Plan bad_start_payload();
    Plan malformed();
    Plan truncated();
    Plan oversized();
    Plan vanish_after_request();
    Plan vanish_mid_request();
    Plan idle();
    Plan stalled_request();

    RequestFrames const& m_frames;
    SoakSettings m_settings;
    std::size_t m_thread_index;
    std::vector<Kind> m_kinds;
    std::discrete_distribution<std::size_t> m_pick;
    std::mt19937_64 m_random;
    std::string m_id_prefix;
    std::uint64_t m_sequence { 0 };
    std::size_t m_idle_quota;
    std::size_t m_idle_now { 0 };
    std::chrono::steady_clock::time_point m_next_start;
};

}
