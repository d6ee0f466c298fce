// Reads a request frame body into an `IpcRequest`.
//
// The body is one JSON value and nothing else but whitespace: either an object holding the five members
// "id", "timestamp", "command", "payload" and "signature" (any order, each at most once; other members
// must be well-formed and are dropped), or an array of exactly those five values in that order. The
// request's own object or array is nesting level 1. The error text is for diagnostics only; it never
// reaches a client. No locks.
#pragma once

#include "base/error.h"
#include "service/ipc/ipc_request.h"

#include <string_view>

namespace service::ipc {

base::Result<IpcRequest> read_request(std::string_view body);

}
