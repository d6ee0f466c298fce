/*
 * Writes requests and responses as JSON text by hand and reads a response text back. The writers
 * emit a fixed member order, so the same record always gives the same bytes. Taking the signature
 * as a separate argument lets one routine produce both the sent text and the text that is signed.
 * read_response is stricter than the request reader: it accepts only the object form and rejects
 * members it does not know.
 */
#include "service/ipc/response_writer.h"

#include "json/reader.h"
#include "json/writer.h"

#include <array>

namespace service::ipc {

void append_response(std::string& out, IpcResponse const& response, std::string_view signature)
{
    // No whitespace is written between tokens, so the text depends only on the field values.
    out += "{\"id\":";
    json::append_string(out, response.id);
    out += ",\"success\":";
    out += response.success ? "true" : "false";
    out += ",\"data\":";
    // An absent data and an explicit null produce the same text, and read_response maps null back
    // to absent.
    if (response.data)
        json::append(out, *response.data);
    else
        out += "null";
    out += ",\"error\":";
    if (response.error)
        json::append_string(out, *response.error);
    else
        out += "null";
    out += ",\"signature\":";
    json::append_string(out, signature);
    out += '}';
}

std::string write_response(IpcResponse const& response)
{
    std::string out;
    append_response(out, response, response.signature);
    return out;
}

void append_request(std::string& out, IpcRequest const& request, std::string_view signature)
{
    out += "{\"id\":";
    json::append_string(out, request.id);
    out += ",\"timestamp\":";
    // Written as plain decimal, which read_timestamp accepts as unsigned.
    out += std::to_string(request.timestamp);
    out += ",\"command\":";
    // The command is written as its plain name, whichever of the two accepted forms it was read
    // from.
    json::append_string(out, command_name(request.command));
    out += ",\"payload\":";
    json::append(out, request.payload);
    out += ",\"signature\":";
    json::append_string(out, signature);
    out += '}';
}

std::string write_request(IpcRequest const& request)
{
    std::string out;
    append_request(out, request, request.signature);
    return out;
}

base::Result<IpcResponse> read_response(std::string_view body)
{
    constexpr std::array<std::string_view, 5> FIELD_NAMES { "id", "success", "data", "error", "signature" };
    json::Reader reader(body);
    if (auto open = reader.expect('{'); !open)
        return std::unexpected(std::move(open.error()));

    IpcResponse response;
    std::array<bool, FIELD_NAMES.size()> seen {};
    reader.skip_whitespace();
    if (!reader.consume('}')) {
        for (;;) {
            auto key = reader.read_string();
            if (!key)
                return std::unexpected(std::move(key.error()));
            if (auto colon = reader.expect(':'); !colon)
                return std::unexpected(std::move(colon.error()));
            // index becomes the member's position in FIELD_NAMES, and the switch cases below use
            // those positions.
            std::size_t index = 0;
            while (index < FIELD_NAMES.size() && FIELD_NAMES[index] != *key)
                ++index;
            if (index == FIELD_NAMES.size())
                return reader.failure("unknown field `" + *key + "`");
            if (seen[index])
                return reader.failure("duplicate field `" + *key + "`");
            seen[index] = true;

            // The response object is level 1, so its members' values are enclosed by one container.
            auto value = reader.read_value(1);
            if (!value)
                return std::unexpected(std::move(value.error()));
            bool right_type = true;
            // Example: {"id":"a","success":1,...} stops at case 1 with "invalid type for
            // `success`"; case 2 never sets right_type to false, because data may be any value.
            switch (index) {
            case 0:
                if ((right_type = value->is_string()))
                    response.id = std::move(value->as_string());
                break;
            case 1:
                if ((right_type = value->is_bool()))
                    response.success = value->as_bool();
                break;
            case 2:
                if (!value->is_null())
                    response.data = std::move(*value);
                break;
            case 3:
                if (value->is_string())
                    response.error = std::move(value->as_string());
                else
                    right_type = value->is_null();
                break;
            case 4:
                if ((right_type = value->is_string()))
                    response.signature = std::move(value->as_string());
                break;
            }
            if (!right_type)
                return reader.failure("invalid type for `" + *key + "`");

            reader.skip_whitespace();
            if (reader.consume('}'))
                break;
            if (!reader.consume(','))
                return reader.failure("expected ',' or '}'");
        }
    }
    // Absent members are named in FIELD_NAMES order, so only the first missing one is reported.
    for (std::size_t index = 0; index < FIELD_NAMES.size(); ++index) {
        if (!seen[index])
            return reader.failure("missing field `" + std::string(FIELD_NAMES[index]) + "`");
    }
    // Non-whitespace text after the object fails even when all five members were read.
    if (auto end = reader.expect_end(); !end)
        return std::unexpected(std::move(end.error()));
    return response;
}

}
