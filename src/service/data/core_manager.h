// The service's whole memory of the proxy core, and the operations on it. The operations run one
// at a time under the service-wide lock (see service/core/core_manager_instance.h) and still take
// the inner locks: `vuzov_status.lock`, then `vuzov_status.runtime_config.lock`; the lock of
// `mihomo_status` is never held together with those two.
#pragma once

#include "base/error.h"
#include "service/data/mihomo_status.h"
#include "service/data/start_body.h"
#include "service/data/version_response.h"
#include "service/data/vuzov_status.h"
#include "service/process/time_limits.h"

#include <expected>
#include <optional>
#include <string>

namespace service::data {

class CoreManager {
public:
    // "Varnox Service", "1.1.2". Takes no lock; never fails.
    base::Result<VersionResponse> get_version() const;
    // The latest requested configuration, or an empty record. Never fails.
    base::Result<StartBody> get_vuzov_status() const;
    // Stores `body`, runs the core's configuration test and, if its output shows no error, stops
    // the recorded and stray cores and launches the core. The error text goes to the client as is.
    std::expected<void, std::string> start_vuzov(StartBody body);
    // Ends the recorded core, if any, and marks it stopped.
    void stop_mihomo();
    // Ends every other process whose command line contains "rizid-mihomo".
    void stop_other_mihomo_processes();

    VuzovStatus vuzov_status;
    MihomoStatus mihomo_status;
    process::TimeLimits time_limits;

private:
    std::optional<StartBody> copy_runtime_config() const;
    std::expected<void, std::string> test_config() const;
    base::Result<> start_mihomo();
};

}
