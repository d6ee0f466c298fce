/*
 * Parses one request body with a streaming json::Reader rather than building a full document
 * first. read_request picks the object or array form by the first character, and both forms send
 * each member through read_field. read_field dispatches on the Field enum to the per-member
 * readers, which all write into one IpcRequest. The enum, FIELD_NAMES and the array form's element
 * order share one sequence, so the positional and named forms fill the same fields.
 */
#include "service/ipc/request_reader.h"

#include "json/reader.h"

#include <array>
#include <optional>

namespace service::ipc {

namespace {

// The request's own object or array.
constexpr int REQUEST_LEVEL = 1;

enum class Field {
    Id,
    Timestamp,
    Command,
    Payload,
    Signature,
};

// Must list the names in the same order as Field: field_from_key turns an index here into a Field,
// and the array form reads element i as Field i.
constexpr std::array<std::string_view, 5> FIELD_NAMES { "id", "timestamp", "command", "payload", "signature" };

std::optional<Field> field_from_key(std::string_view key)
{
    for (std::size_t index = 0; index < FIELD_NAMES.size(); ++index) {
        if (FIELD_NAMES[index] == key)
            return static_cast<Field>(index);
    }
    return std::nullopt;
}

// The command as a plain name, or as an object with one member whose key is the name and whose value is null.
base::Result<IpcCommand> read_command(json::Reader& reader)
{
    reader.skip_whitespace();
    if (reader.peek() == '"') {
        auto name = reader.read_string();
        if (!name)
            return std::unexpected(std::move(name.error()));
        auto command = command_from_name(*name);
        if (!command)
            return reader.failure("unknown command");
        return *command;
    }
    if (!reader.consume('{'))
        return reader.failure("invalid type for `command`, expected a string or a one-member object");
    // In the object form the name is checked before the colon and value are read, so an unknown
    // name fails first; a second member fails at the closing brace.
    auto name = reader.read_string();
    if (!name)
        return std::unexpected(std::move(name.error()));
    auto command = command_from_name(*name);
    if (!command)
        return reader.failure("unknown command");
    if (auto colon = reader.expect(':'); !colon)
        return std::unexpected(std::move(colon.error()));
    // The value sits inside the command object as well as the request, hence one level deeper than
    // the request's own members.
    auto value = reader.read_value(REQUEST_LEVEL + 1);
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (!value->is_null())
        return reader.failure("a command object's value must be null");
    if (auto close = reader.expect('}'); !close)
        return std::unexpected(std::move(close.error()));
    return *command;
}

base::Result<std::string> read_text(json::Reader& reader, std::string_view field)
{
    reader.skip_whitespace();
    if (reader.peek() != '"')
        return reader.failure("invalid type for `" + std::string(field) + "`, expected a string");
    return reader.read_string();
}

base::Result<std::uint64_t> read_timestamp(json::Reader& reader)
{
    // The whole value is read first, so a wrong type is consumed before it is reported; a negative
    // number or 1.5 reaches the check below and fails there.
    auto value = reader.read_value(REQUEST_LEVEL);
    if (!value)
        return std::unexpected(std::move(value.error()));
    // Only an integer written without fraction or exponent within 0..2^64-1 reads as unsigned.
    if (!value->is_unsigned())
        return reader.failure("invalid type for `timestamp`, expected an unsigned 64-bit integer");
    return value->as_unsigned();
}

// Moves a field's value into place, or passes its reading error on.
template<class T, class Target> base::Result<> store(base::Result<T>&& value, Target& target)
{
    if (!value)
        return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
}

// Reads one of the five fields into `request`.
base::Result<> read_field(json::Reader& reader, Field field, IpcRequest& request)
{
    switch (field) {
    case Field::Id:
        return store(read_text(reader, "id"), request.id);
    case Field::Timestamp:
        return store(read_timestamp(reader), request.timestamp);
    case Field::Command:
        return store(read_command(reader), request.command);
    case Field::Payload:
        return store(reader.read_value(REQUEST_LEVEL), request.payload);
    case Field::Signature:
        return store(read_text(reader, "signature"), request.signature);
    }
    return reader.failure("unknown field");
}

base::Result<IpcRequest> read_object_form(json::Reader& reader)
{
    IpcRequest request;
    // One flag per Field, set on the first occurrence; a key seen twice fails before its value is
    // read.
    std::array<bool, FIELD_NAMES.size()> seen {};
    reader.skip_whitespace();
    // An empty object skips the loop and fails in the missing-field check below with `id`, the
    // first name.
    if (!reader.consume('}')) {
        for (;;) {
            auto key = reader.read_string();
            if (!key)
                return std::unexpected(std::move(key.error()));
            if (auto colon = reader.expect(':'); !colon)
                return std::unexpected(std::move(colon.error()));
            if (auto field = field_from_key(*key)) {
                auto index = static_cast<std::size_t>(*field);
                if (seen[index])
                    return reader.failure("duplicate field `" + *key + "`");
                seen[index] = true;
                if (auto read = read_field(reader, *field, request); !read)
                    return std::unexpected(std::move(read.error()));
            } else {
                // Not stored and not signed, but it must still be well-formed.
                if (auto skipped = reader.read_value(REQUEST_LEVEL); !skipped)
                    return std::unexpected(std::move(skipped.error()));
            }
            reader.skip_whitespace();
            if (reader.consume('}'))
                break;
            if (!reader.consume(','))
                return reader.failure("expected ',' or '}'");
        }
    }
    // Missing fields are reported in FIELD_NAMES order, so only the first absent one is named.
    for (std::size_t index = 0; index < FIELD_NAMES.size(); ++index) {
        if (!seen[index])
            return reader.failure("missing field `" + std::string(FIELD_NAMES[index]) + "`");
    }
    return request;
}

base::Result<IpcRequest> read_array_form(json::Reader& reader)
{
    IpcRequest request;
    for (std::size_t index = 0; index < FIELD_NAMES.size(); ++index) {
        reader.skip_whitespace();
        // A short array fails with the count read so far: ["a",1] stops at index 2 with "invalid
        // length 2".
        if (reader.consume(']'))
            return reader.failure("invalid length " + std::to_string(index) + ", expected 5 elements");
        if (index > 0 && !reader.consume(','))
            return reader.failure("expected ',' or ']'");
        if (auto read = read_field(reader, static_cast<Field>(index), request); !read)
            return std::unexpected(std::move(read.error()));
    }
    // With a sixth element, a comma stands where the bracket should be, and that reader error is
    // replaced with the fixed length message.
    if (auto close = reader.expect(']'); !close)
        return reader.failure("expected ']' after 5 elements");
    return request;
}

}

base::Result<IpcRequest> read_request(std::string_view body)
{
    json::Reader reader(body);
    reader.skip_whitespace();
    // '{' is tried first; '[' is tried only when it is absent, and anything else fails without
    // reading further.
    base::Result<IpcRequest> request = reader.consume('{') ? read_object_form(reader)
        : reader.consume('[')                              ? read_array_form(reader)
                                                           : reader.failure("expected a request object or array");
    if (!request)
        return request;
    // Any non-whitespace text after the closing bracket or brace fails the whole read, even when
    // the request itself parsed.
    if (auto end = reader.expect_end(); !end)
        return std::unexpected(std::move(end.error()));
    return request;
}

}
