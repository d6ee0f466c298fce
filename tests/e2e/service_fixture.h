// The end-to-end fixture: the real service binary with a fresh key file, and a client that signs
// requests with the same key and checks the signatures of the answers.
#pragma once

#include "service/ipc/ipc_request.h"
#include "service/ipc/ipc_response.h"
#include "service/ipc/signing.h"
#include "service_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace e2e {

// 45 printable characters, as the shipped key.
inline constexpr char SHARED_KEY[] = "e2e-shared-key:0123456789abcdefghijklmnopqrst";

std::uint64_t now_seconds();

// A signed request's JSON text.
std::string request_text(service::ipc::IpcCommand command, json::Value payload = nullptr,
    std::optional<std::uint64_t> timestamp = std::nullopt, std::string id = "e2e");

class ServiceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the service (again) with these options; the key file is filled in.
    void start(test_support::ServiceOptions options = {});
    // Sends one request and returns the verified, parsed answer.
    service::ipc::IpcResponse ask(std::string const& text);

    test_support::TempDir m_dir;
    std::string m_key_file;
    std::unique_ptr<test_support::ServiceProcess> m_service;
};

}
