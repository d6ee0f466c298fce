// The shared key the server tests sign with, installed once for the whole program.
#pragma once

#include "service/ipc/ipc_request.h"
#include "service/ipc/signing.h"

#include <cstdint>
#include <string>

namespace server_test {

service::ipc::SigningKey const& test_key();

inline constexpr std::uint64_t NOW = 1'700'000'000;
inline std::uint64_t fixed_clock()
{
    return NOW;
}

service::ipc::IpcRequest signed_request(
    service::ipc::IpcCommand command, json::Value payload, std::uint64_t timestamp, std::string id = "42");

}
