/*
 * Turns a start request's payload into a StartBody from either of two forms: an object keyed by
 * field name, or an array of exactly five values in the order core_type, bin_path, config_dir,
 * config_file, log_file. Both forms check types as they go and return the first error found as
 * text. describe_unexpected supplies the wording for the offending value in each type error.
 */
#include "service/ipc/start_body_reader.h"

#include "json/writer.h"

#include <array>
#include <string_view>

namespace service::ipc {

namespace {

constexpr std::size_t FIELD_COUNT = 5;

// For example, a payload of 5 where "struct StartBody" is expected gives "invalid type: integer
// `5`, expected struct StartBody".
std::unexpected<std::string> invalid_type(json::Value const& found, std::string_view expected)
{
    return std::unexpected("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

// A required text field.
std::expected<std::string, std::string> read_text(json::Value const& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.as_string();
}

// "core_type": null leaves it absent.
std::expected<std::optional<std::string>, std::string> read_optional_text(json::Value const& value)
{
    // Null is the only non-string value accepted here; any other value goes on to read_text and
    // fails as a wrong type.
    if (value.is_null())
        return std::nullopt;
    return read_text(value);
}

std::expected<data::StartBody, std::string> read_object_form(json::Object const& object)
{
    data::StartBody body;
    // Which of bin_path, config_dir, config_file, log_file were present.
    std::array<bool, 4> present {};
    std::array<std::string*, 4> targets { &body.bin_path, &body.config_dir, &body.config_file, &body.log_file };
    constexpr std::array<std::string_view, 4> REQUIRED { "bin_path", "config_dir", "config_file", "log_file" };

    // Members in ascending key order: the first with a value of the wrong type decides the error.
    for (auto const& [key, value] : object) {
        if (key == "core_type") {
            auto core_type = read_optional_text(value);
            if (!core_type)
                return std::unexpected(std::move(core_type.error()));
            body.core_type = std::move(*core_type);
            continue;
        }
        for (std::size_t index = 0; index < REQUIRED.size(); ++index) {
            if (key != REQUIRED[index])
                continue;
            auto text = read_text(value);
            if (!text)
                return std::unexpected(std::move(text.error()));
            *targets[index] = std::move(*text);
            present[index] = true;
        }
    }
    // Missing fields are named in the order of REQUIRED, so a body with only core_type reports
    // bin_path.
    for (std::size_t index = 0; index < REQUIRED.size(); ++index) {
        if (!present[index])
            return std::unexpected("missing field `" + std::string(REQUIRED[index]) + "`");
    }
    return body;
}

std::expected<data::StartBody, std::string> read_array_form(json::Array const& array)
{
    auto too_short = [&] {
        return std::unexpected(
            "invalid length " + std::to_string(array.size()) + ", expected struct StartBody with 5 elements");
    };
    data::StartBody body;
    // An empty array is too short before anything is read: "invalid length 0, expected struct
    // StartBody with 5 elements".
    if (array.empty())
        return too_short();
    auto core_type = read_optional_text(array[0]);
    if (!core_type)
        return std::unexpected(std::move(core_type.error()));
    body.core_type = std::move(*core_type);

    std::array<std::string*, 4> targets { &body.bin_path, &body.config_dir, &body.config_file, &body.log_file };
    for (std::size_t index = 1; index < FIELD_COUNT; ++index) {
        // Elements are checked in order, so [null, 1] fails on the integer before its length is
        // judged, while [null, "a", "b"] gives "invalid length 3, expected struct StartBody with 5
        // elements".
        if (index >= array.size())
            return too_short();
        auto text = read_text(array[index]);
        if (!text)
            return std::unexpected(std::move(text.error()));
        *targets[index - 1] = std::move(*text);
    }
    // Extra elements are checked only after the first five read well; for example, six strings
    // give "invalid length 6, expected fewer elements in array".
    if (array.size() > FIELD_COUNT)
        return std::unexpected("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
    return body;
}

}

std::string describe_unexpected(json::Value const& value)
{
    std::string out;
    if (value.is_null()) {
        out = "null";
    } else if (value.is_bool()) {
        out = value.as_bool() ? "boolean `true`" : "boolean `false`";
    } else if (value.is_unsigned()) {
        out = "integer `" + std::to_string(value.as_unsigned()) + "`";
    } else if (value.is_negative()) {
        out = "integer `" + std::to_string(value.as_negative()) + "`";
    } else if (value.is_double()) {
        out = "floating point `";
        json::append_double(out, value.as_double());
        out += '`';
    } else if (value.is_string()) {
        // Escaped as in every JSON text the service writes.
        out = "string ";
        json::append_string(out, value.as_string());
    } else if (value.is_array()) {
        out = "sequence";
    } else {
        out = "map";
    }
    return out;
}

std::expected<data::StartBody, std::string> read_start_body(json::Value const& payload)
{
    // Anything that is neither an object nor an array, including null and strings, fails with
    // "expected struct StartBody".
    if (payload.is_object())
        return read_object_form(payload.as_object());
    if (payload.is_array())
        return read_array_form(payload.as_array());
    return invalid_type(payload, "struct StartBody");
}

}
