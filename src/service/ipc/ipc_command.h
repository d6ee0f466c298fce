// The four commands a client may send, written on the wire as their names.
#pragma once

#include <optional>
#include <string_view>

namespace service::ipc {

enum class IpcCommand {
    GetVuzov,
    GetVersion,
    StartVuzov,
    StopVuzov,
};

std::string_view command_name(IpcCommand command);
std::optional<IpcCommand> command_from_name(std::string_view name);

}
