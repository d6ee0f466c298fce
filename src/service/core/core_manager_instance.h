// The process-wide core manager, `COREMANAGER`: created on first use by a thread-safe one-time
// initialisation, then kept until the process ends. `LockedCoreManager::lock` is the service-wide
// lock; whoever runs a core-manager operation holds it for the whole operation.
#pragma once

#include "service/data/core_manager.h"

#include <atomic>
#include <mutex>

namespace service::core {

struct LockedCoreManager {
    std::mutex lock;
    data::CoreManager manager;
};

class CoreManagerCell {
public:
    // The one core manager; the first call creates it and concurrent first calls wait for that.
    LockedCoreManager& get();
    // Whether `get()` has created it yet.
    bool exists() const;

private:
    std::once_flag m_once;
    std::atomic<LockedCoreManager*> m_instance { nullptr };
};

extern CoreManagerCell COREMANAGER;

}
