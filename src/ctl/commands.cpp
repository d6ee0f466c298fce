/*
 * Implements each subcommand as one call with its IpcCommand, followed by a conversion of the
 * verified answer into a Report. version and status take the record under the envelope's data
 * member, check it with the matching reader, and format it both as JSON and as text. start and
 * stop need only the success itself and report fixed text with a null result.
 */
#include "ctl/commands.h"

#include "service/ipc/records_json.h"
#include "service/ipc/start_body_reader.h"

namespace ctl {

namespace ipc = service::ipc;

namespace {

// The "data" member of a verified envelope; a success without it is malformed.
Outcome<json::Value> envelope_record(json::Value envelope)
{
    // call has already checked that the envelope is an object, so as_object needs no type check
    // here.
    auto& members = envelope.as_object();
    auto record = members.find("data");
    if (record == members.end())
        return refuse(ExitStatus::bad_answer, "malformed answer: the success carries no record");
    return std::move(record->second);
}

}

Outcome<Report> run_version(Connection const& connection, ipc::SigningKey const& key)
{
    auto envelope = call(connection, key, ipc::IpcCommand::GetVersion, nullptr);
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    auto record = envelope_record(std::move(*envelope));
    if (!record)
        return std::unexpected(std::move(record.error()));
    auto version = ipc::read_version_response(*record);
    if (!version)
        return refuse(ExitStatus::bad_answer, "malformed version: " + version.error());
    // The text line joins the two fields with one space and ends with a line break, as Report
    // requires.
    return Report { ipc::to_json(*version), version->service + " " + version->version + "\n" };
}

Outcome<Report> run_status(Connection const& connection, ipc::SigningKey const& key)
{
    auto envelope = call(connection, key, ipc::IpcCommand::GetVuzov, nullptr);
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    auto record = envelope_record(std::move(*envelope));
    if (!record)
        return std::unexpected(std::move(record.error()));
    auto body = ipc::read_start_body(*record);
    if (!body)
        return refuse(ExitStatus::bad_answer, "malformed status: " + body.error());
    std::string text;
    // An absent core_type shows as (none), which keeps it apart from an empty one.
    text += "core_type:   " + body->core_type.value_or("(none)") + "\n";
    text += "bin_path:    " + body->bin_path + "\n";
    text += "config_dir:  " + body->config_dir + "\n";
    text += "config_file: " + body->config_file + "\n";
    text += "log_file:    " + body->log_file + "\n";
    return Report { ipc::to_json(*body), std::move(text) };
}

Outcome<Report> run_start(
    Connection const& connection, ipc::SigningKey const& key, service::data::StartBody const& body)
{
    auto envelope = call(connection, key, ipc::IpcCommand::StartVuzov, ipc::to_json(body));
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    // The success envelope is enough here; any record it carries is not read.
    return Report { nullptr, "started\n" };
}

Outcome<Report> run_stop(Connection const& connection, ipc::SigningKey const& key)
{
    auto envelope = call(connection, key, ipc::IpcCommand::StopVuzov, nullptr);
    if (!envelope)
        return std::unexpected(std::move(envelope.error()));
    return Report { nullptr, "stopped\n" };
}

}
