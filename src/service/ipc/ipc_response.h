// A response as written to a client. Built only by create_signed_response (signing.h).
#pragma once

#include "json/value.h"

#include <optional>
#include <string>

namespace service::ipc {

struct IpcResponse {
    std::string id;
    bool success { false };
    std::optional<json::Value> data;
    std::optional<std::string> error;
    std::string signature;
};

}
