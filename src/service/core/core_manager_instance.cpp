#include "service/core/core_manager_instance.h"

namespace service::core {

constinit CoreManagerCell COREMANAGER;

LockedCoreManager& CoreManagerCell::get()
{
    // Never deleted: the manager lives until the process ends.
    std::call_once(m_once, [this] { m_instance.store(new LockedCoreManager, std::memory_order_release); });
    return *m_instance.load(std::memory_order_acquire);
}

bool CoreManagerCell::exists() const
{
    return m_instance.load(std::memory_order_acquire) != nullptr;
}

}
