// The records as JSON values: a `StartBody` and a `VersionResponse` as objects under their JSON keys,
// and the success envelope {"code":0,"msg":"ok"} (with "data" for commands that report a record).
// Nothing here fails. No locks.
#pragma once

#include "service/data/start_body.h"
#include "service/data/version_response.h"
#include "json/value.h"

#include <expected>
#include <optional>
#include <string>

namespace service::ipc {

// "core_type" is always present, null when absent.
json::Value to_json(data::StartBody const& body);
json::Value to_json(data::VersionResponse const& version);

json::Value success_envelope(std::optional<json::Value> record = std::nullopt);

// For clients: the record inside a version answer's envelope "data".
std::expected<data::VersionResponse, std::string> read_version_response(json::Value const& value);

}
