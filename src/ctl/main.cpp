// varnoxctl: the command-line client of Varnox Service. Reads its arguments, loads the shared key,
// sends one signed request and prints the verified answer, as text or as one JSON object. Every
// outcome maps to one exit status (outcome.h). No exception leaves main.
#include "base/startup_calls.h"
#include "ctl/commands.h"
#include "ctl/outcome.h"
#include "service/ipc/shared_key.h"
#include "service/ipc/socket_path.h"
#include "json/writer.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// Shown as the footer of the top-level help and of each subcommand's help, so the status list
// appears wherever help is asked for.
constexpr char const EXIT_STATUS_HELP[] = R"(Exit status:
  0  success
  1  any other failure (for example, no socket could be created)
  2  bad usage
  3  the service is not running (no socket, or connection refused)
  4  permission denied (the socket or the key file)
  5  no answer (the service closed the connection, or did not answer in time)
  6  the service answered with a failure (its text is printed as it came)
  7  forged or malformed answer (also: the service holds a different key)
  8  the key file is unusable (missing, empty, or readable by others)

With --json, the outcome is one JSON object on standard output:
  {"ok":true,"result":...} or {"error":"...","exit_status":N,"ok":false,"reason":"..."}.
Usage errors are always reported as text on standard error.)";

void write_out(std::FILE* stream, std::string const& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushes at once so that output to stdout and stderr appears in the order it was written,
    // even when both go to one place.
    std::fflush(stream);
}

int report_success(ctl::Report const& report, bool as_json)
{
    // With --json, success goes to stdout as {"ok":true,"result":...}; start and stop put null in
    // result.
    if (as_json)
        write_out(stdout, json::write(json::Object { { "ok", true }, { "result", report.result } }) + "\n");
    else
        write_out(stdout, report.text);
    return static_cast<int>(ctl::ExitStatus::ok);
}

int report_failure(ctl::Failure const& failure, bool as_json)
{
    auto status = static_cast<int>(failure.status);
    // In JSON mode, failures also go to stdout as one object, so a script reads a single stream;
    // exit_status repeats the process exit code.
    if (as_json) {
        write_out(stdout,
            json::write(json::Object {
                { "ok", false },
                { "exit_status", static_cast<std::uint64_t>(status) },
                { "reason", ctl::reason_name(failure.status) },
                { "error", failure.text },
            }) + "\n");
    } else if (failure.status == ctl::ExitStatus::service_failed) {
        // The service's own words, unchanged: scripts may match on them.
        write_out(stderr, failure.text + "\n");
    } else {
        write_out(stderr, "varnoxctl: " + failure.text + "\n");
    }
    return status;
}

int run(int argc, char** argv)
{
    CLI::App app { "varnoxctl: talk to Varnox Service, which starts and stops the proxy core.", "varnoxctl" };
    app.footer(EXIT_STATUS_HELP);
    // Exactly one subcommand must be given; fallthrough lets top-level options such as --json also
    // follow the subcommand name.
    app.require_subcommand(1);
    app.fallthrough();

    std::string key_file = service::ipc::shared_key_path();
    std::string socket_path = service::ipc::SOCKET_PATH;
    bool as_json = false;
    // The default is 150 seconds; the check keeps values between 1 and 86400 seconds.
    unsigned timeout_seconds = 150;
    app.add_option("--key-file", key_file, "File holding the shared key")->capture_default_str();
    app.add_option("--socket", socket_path, "The service's socket")->capture_default_str();
    app.add_option("--timeout", timeout_seconds, "Seconds to wait for the answer")
        ->capture_default_str()
        ->check(CLI::Range(1u, 86400u));
    // --json only changes how the outcome is printed, not the request that is sent.
    app.add_flag("--json", as_json, "Print the outcome as one JSON object");

    service::data::StartBody start_body;
    std::string core_type;
    auto* version = app.add_subcommand("version", "Print the service's name and version");
    auto* status = app.add_subcommand("status", "Print the configuration of the last start request");
    auto* start = app.add_subcommand("start", "Test a configuration and (re)start the core with it");
    start->add_option("--bin", start_body.bin_path, "The core executable")->required();
    start->add_option("--config-dir", start_body.config_dir, "The core's configuration folder")->required();
    start->add_option("--config-file", start_body.config_file, "The core's configuration file")->required();
    start->add_option("--log-file", start_body.log_file, "The file that receives the core's output")->required();
    auto* core_type_option = start->add_option("--core-type", core_type, "Kind of core, reported back by status");
    auto* stop = app.add_subcommand("stop", "Stop the core and every stray core process");
    for (auto* subcommand : { version, status, start, stop })
        subcommand->footer(EXIT_STATUS_HELP);

    try {
        app.parse(argc, argv);
    } catch (CLI::ParseError const& error) {
        // app.exit prints the help or the parse error and returns 0 for a help request; every
        // other parse error maps to the usage status 2.
        int code = app.exit(error);
        return code == 0 ? 0 : static_cast<int>(ctl::ExitStatus::usage);
    }
    // count tells a missing --core-type apart from an empty one, so core_type stays unset unless
    // the option was given.
    if (core_type_option->count() > 0)
        start_body.core_type = core_type;

    // The key is loaded before any connection is made, so a key problem is reported without
    // touching the socket.
    auto key = ctl::load_key(key_file);
    if (!key)
        return report_failure(key.error(), as_json);
    // call turns this timeout into one deadline that covers the whole exchange.
    ctl::Connection connection { socket_path, std::chrono::seconds(timeout_seconds) };

    ctl::Outcome<ctl::Report> outcome;
    if (version->parsed())
        outcome = ctl::run_version(connection, *key);
    else if (status->parsed())
        outcome = ctl::run_status(connection, *key);
    else if (start->parsed())
        outcome = ctl::run_start(connection, *key, start_body);
    else
        outcome = ctl::run_stop(connection, *key);
    if (!outcome)
        return report_failure(outcome.error(), as_json);
    return report_success(*outcome, as_json);
}

}

int main(int argc, char** argv)
{
    // SIGPIPE is ignored first, so writing to a closed standard output or socket returns an error
    // instead of ending the process.
    base::sys::ignore_broken_pipe();
    try {
        return run(argc, argv);
    } catch (std::exception const& error) {
        std::fprintf(stderr, "varnoxctl: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "varnoxctl: unexpected failure\n");
    }
    return static_cast<int>(ctl::ExitStatus::failure);
}
