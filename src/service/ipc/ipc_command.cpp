/*
 * Maps each IpcCommand to its wire name and back through one shared table, so both directions
 * always agree.
 */
#include "service/ipc/ipc_command.h"

#include "base/fatal.h"

#include <array>
#include <utility>

namespace service::ipc {

namespace {

constexpr std::array<std::pair<IpcCommand, std::string_view>, 4> COMMAND_NAMES { {
    { IpcCommand::GetVuzov, "GetVuzov" },
    { IpcCommand::GetVersion, "GetVersion" },
    { IpcCommand::StartVuzov, "StartVuzov" },
    { IpcCommand::StopVuzov, "StopVuzov" },
} };

}

std::string_view command_name(IpcCommand command)
{
    for (auto const& [candidate, name] : COMMAND_NAMES) {
        if (candidate == command)
            return name;
    }
    // Reached only for a value missing from the table, and that ends the process.
    base::fatal("command outside the enumeration");
}

std::optional<IpcCommand> command_from_name(std::string_view name)
{
    for (auto const& [command, candidate] : COMMAND_NAMES) {
        if (candidate == name)
            return command;
    }
    // Names must match exactly, case included. Any other name yields no command.
    return std::nullopt;
}

}
