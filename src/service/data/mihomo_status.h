// The core process the service launched, as far as stopping it is concerned. `pid` is 0 when
// nothing was ever launched and -1 once the recorded process was stopped. The cells are read and
// written only under `lock`, which is never held together with a `VuzovStatus` lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace service::data {

struct MihomoStatus {
    mutable std::mutex lock;
    std::atomic<bool> running { false };
    std::atomic<std::int32_t> pid { 0 };
    // The reaper's flag for the recorded process: once set, `pid` may name someone else.
    std::shared_ptr<std::atomic<bool>> exited;
};

}
