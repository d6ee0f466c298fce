// A signed call to the service: builds a fresh request (random id, current time), signs it with the
// shared key, exchanges it and accepts the answer only if it is well-formed, answers this request's
// id and carries a valid signature. A failure the service reports comes back with its text exactly
// as sent. No locks.
#pragma once

#include "ctl/outcome.h"
#include "service/ipc/ipc_command.h"
#include "service/ipc/signing.h"
#include "json/value.h"

#include <chrono>
#include <string>

namespace ctl {

struct Connection {
    std::string socket_path;
    std::chrono::seconds timeout;
};

// Reads and checks the key file; permission problems and unusable files are told apart.
Outcome<service::ipc::SigningKey> load_key(std::string const& path);

// The verified success envelope ({"code":0,"msg":"ok"}, with "data" for commands that report one).
Outcome<json::Value> call(Connection const& connection, service::ipc::SigningKey const& key,
    service::ipc::IpcCommand command, json::Value payload);

// A random version-4 UUID, used as the request id.
std::string random_request_id();

}
