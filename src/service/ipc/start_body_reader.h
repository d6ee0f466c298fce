// Reads the arguments of a start request (`StartBody`) from the request's payload value.
//
// The failure texts are sent to the client (after a fixed prefix), so their wording is fixed:
// "missing field `bin_path`", "invalid type: <found>, expected a string", "invalid type: <found>,
// expected struct StartBody", "invalid length <n>, expected struct StartBody with 5 elements" and
// "invalid length <n>, expected fewer elements in array". No locks.
#pragma once

#include "service/data/start_body.h"
#include "json/value.h"

#include <expected>
#include <string>

namespace service::ipc {

std::expected<data::StartBody, std::string> read_start_body(json::Value const& payload);

// How a failure text names an offending value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"...\"" (quotation marks, backslashes and control characters
// escaped), "sequence" or "map".
std::string describe_unexpected(json::Value const& value);

}
