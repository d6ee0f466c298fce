// The core as the client sees it: the configuration of the latest start request and the process
// id of the core the latest successful start launched. Lock order: `lock`, then
// `runtime_config.lock`. The atomic cells are read and written only under `lock`.
#pragma once

#include "service/data/start_body.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace service::data {

struct RuntimeConfig {
    mutable std::mutex lock;
    std::optional<StartBody> body;
};

struct VuzovStatus {
    mutable std::mutex lock;
    std::atomic<bool> running { false };
    std::atomic<std::int32_t> pid { 0 };
    RuntimeConfig runtime_config;
};

}
