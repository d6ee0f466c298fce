// The four subcommands of varnoxctl, each one signed call to the service and a check of the record
// the answer carries. A report holds the result both as a JSON value (for --json) and as text.
// No locks.
#pragma once

#include "ctl/client.h"
#include "ctl/outcome.h"
#include "service/data/start_body.h"
#include "json/value.h"

#include <string>

namespace ctl {

struct Report {
    // null for commands that report nothing but success.
    json::Value result;
    // What a person sees; ends with a line break when not empty.
    std::string text;
};

Outcome<Report> run_version(Connection const& connection, service::ipc::SigningKey const& key);
Outcome<Report> run_status(Connection const& connection, service::ipc::SigningKey const& key);
Outcome<Report> run_start(
    Connection const& connection, service::ipc::SigningKey const& key, service::data::StartBody const& body);
Outcome<Report> run_stop(Connection const& connection, service::ipc::SigningKey const& key);

}
