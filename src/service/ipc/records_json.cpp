/*
 * Turns the service's records into JSON objects and back. The two to_json overloads build objects
 * keyed by each record's field names. success_envelope wraps an optional record in the fixed
 * success shape. read_version_response checks a version object on the client side and copies it
 * out.
 */
#include "service/ipc/records_json.h"

#include "service/ipc/start_body_reader.h"

#include <array>
#include <string_view>

namespace service::ipc {

json::Value to_json(data::StartBody const& body)
{
    json::Object object;
    // An absent core type is written as an explicit null, so the key is present either way.
    object.emplace("core_type", body.core_type ? json::Value(*body.core_type) : json::Value(nullptr));
    object.emplace("bin_path", body.bin_path);
    object.emplace("config_dir", body.config_dir);
    object.emplace("config_file", body.config_file);
    object.emplace("log_file", body.log_file);
    return json::Value(std::move(object));
}

json::Value to_json(data::VersionResponse const& version)
{
    json::Object object;
    object.emplace("service", version.service);
    object.emplace("version", version.version);
    return json::Value(std::move(object));
}

json::Value success_envelope(std::optional<json::Value> record)
{
    json::Object object;
    object.emplace("code", std::uint64_t { 0 });
    object.emplace("msg", "ok");
    // Without a record the "data" key is left out entirely rather than written as null.
    if (record)
        object.emplace("data", std::move(*record));
    return json::Value(std::move(object));
}

std::expected<data::VersionResponse, std::string> read_version_response(json::Value const& value)
{
    if (!value.is_object())
        return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected struct VersionResponse");
    data::VersionResponse version;
    std::array<std::pair<std::string_view, std::string*>, 2> fields { {
        { "service", &version.service },
        { "version", &version.version },
    } };
    // Fields are checked in array order, so an object lacking both reports `service`; members
    // other than these two are ignored.
    for (auto const& [key, target] : fields) {
        auto member = value.as_object().find(key);
        if (member == value.as_object().end())
            return std::unexpected("missing field `" + std::string(key) + "`");
        if (!member->second.is_string())
            return std::unexpected("invalid type: " + describe_unexpected(member->second) + ", expected a string");
        *target = member->second.as_string();
    }
    return version;
}

}
