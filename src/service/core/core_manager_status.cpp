// Read-only core-manager operations: version and the stored configuration.
// Locks: `vuzov_status.lock`, then `vuzov_status.runtime_config.lock`, briefly.
#include "service/data/core_manager.h"

namespace service::data {

base::Result<VersionResponse> CoreManager::get_version() const
{
    return VersionResponse { "Varnox Service", "1.1.2" };
}

std::optional<StartBody> CoreManager::copy_runtime_config() const
{
    std::lock_guard status_guard(vuzov_status.lock);
    std::lock_guard config_guard(vuzov_status.runtime_config.lock);
    return vuzov_status.runtime_config.body;
}

base::Result<StartBody> CoreManager::get_vuzov_status() const
{
    return copy_runtime_config().value_or(StartBody {});
}

}
