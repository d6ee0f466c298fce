/*
 * Supplies the shared signing key, builds signed requests with it, and installs it once before any
 * test runs through a global gtest environment.
 */
#include "test_key.h"

#include "base/startup_calls.h"

#include <gtest/gtest.h>

namespace server_test {

service::ipc::SigningKey const& test_key()
{
    static auto const key = service::ipc::SigningKey::derive("server-test-key-abcdefghijklmnopqrstuvwxyz0123");
    return key;
}

service::ipc::IpcRequest signed_request(
    service::ipc::IpcCommand command, json::Value payload, std::uint64_t timestamp, std::string id)
{
    service::ipc::IpcRequest request { std::move(id), timestamp, command, std::move(payload), "" };
    return service::ipc::sign_request(test_key(), std::move(request));
}

namespace {

class InstallKey : public testing::Environment {
public:
    void SetUp() override
    {
        service::ipc::install_signing_key(test_key());
    }
};

// Registering during static initialization makes gtest run SetUp before the first test; gtest
// takes ownership of the environment object.
auto* const install_key = testing::AddGlobalTestEnvironment(new InstallKey);

}

}
