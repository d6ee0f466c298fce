// A request as read from a client's frame.
#pragma once

#include "json/value.h"
#include "service/ipc/ipc_command.h"

#include <cstdint>
#include <string>

namespace service::ipc {

struct IpcRequest {
    std::string id;
    std::uint64_t timestamp { 0 };
    IpcCommand command { IpcCommand::GetVersion };
    json::Value payload;
    std::string signature;
};

}
