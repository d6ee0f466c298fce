// The JSON texts of responses (written by the service, read by clients) and of requests (written by
// clients). Both writers put the members in declaration order, not key order, with every nested value
// in canonical text; with an empty signature the text is exactly the record's signing text. No locks.
#pragma once

#include "base/error.h"
#include "service/ipc/ipc_request.h"
#include "service/ipc/ipc_response.h"

#include <string>
#include <string_view>

namespace service::ipc {

// {"id":..,"success":..,"data":..,"error":..,"signature":..}; data and error are null when absent.
std::string write_response(IpcResponse const& response);
// Appends the response's text with `signature` in place of its own (the empty text gives the signing text).
void append_response(std::string& out, IpcResponse const& response, std::string_view signature);

// {"id":..,"timestamp":..,"command":"<name>","payload":..,"signature":..}.
std::string write_request(IpcRequest const& request);
// Appends the request's text with `signature` in place of its own (the empty text gives the signing text).
void append_request(std::string& out, IpcRequest const& request, std::string_view signature);

// A response text as a client receives it: an object with the five members, each exactly once and of
// the right type ("data" any value or null, "error" a string or null), and nothing after it.
base::Result<IpcResponse> read_response(std::string_view body);

}
