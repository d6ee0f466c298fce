/*
 * Turns a parsed request into a signed response. It checks the signature and then the timestamp,
 * looks the command up in a fixed table and runs its handler against the shared core manager under
 * that manager's lock. Each handler returns a CommandOutcome, whose fields are passed straight to
 * create_signed_response. Refusals return before the table and sign a failure carrying the
 * request's id.
 */
#include "service/ipc/request_processing.h"

#include "base/fatal.h"
#include "base/system_calls.h"
#include "service/core/core_manager_instance.h"
#include "service/ipc/records_json.h"
#include "service/ipc/signing.h"
#include "service/ipc/start_body_reader.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace service::ipc {

namespace {

// The unsigned parts of a response; on success, data holds the whole envelope from
// success_envelope, not the bare record.
struct CommandOutcome {
    bool success { false };
    std::optional<json::Value> data;
    std::optional<std::string> error;
};

CommandOutcome succeeded(std::optional<json::Value> record = std::nullopt)
{
    return { true, success_envelope(std::move(record)), std::nullopt };
}

CommandOutcome failed(std::string text)
{
    return { false, std::nullopt, std::move(text) };
}

CommandOutcome get_vuzov(data::CoreManager& manager, json::Value const&)
{
    auto status = manager.get_vuzov_status();
    if (!status)
        return failed(status.error().message());
    return succeeded(to_json(*status));
}

CommandOutcome get_version(data::CoreManager& manager, json::Value const&)
{
    auto version = manager.get_version();
    if (!version)
        return failed(version.error().message());
    return succeeded(to_json(*version));
}

CommandOutcome start_vuzov(data::CoreManager& manager, json::Value const& payload)
{
    auto body = read_start_body(payload);
    if (!body)
        return failed("无效的启动参数: " + body.error());
    if (auto started = manager.start_vuzov(std::move(*body)); !started)
        return failed(std::move(started.error()));
    return succeeded();
}

// Has no failure path: both stop calls run in this order and success is reported with no record.
CommandOutcome stop_vuzov(data::CoreManager& manager, json::Value const&)
{
    manager.stop_mihomo();
    manager.stop_other_mihomo_processes();
    return succeeded();
}

using CommandHandler = CommandOutcome (*)(data::CoreManager&, json::Value const& payload);

struct CommandEntry {
    IpcCommand command;
    CommandHandler handler;
};

// One entry per IpcCommand value; a value added to the enum without an entry here reaches
// base::fatal in handler_for.
constexpr std::array COMMANDS {
    CommandEntry { IpcCommand::GetVuzov, get_vuzov },
    CommandEntry { IpcCommand::GetVersion, get_version },
    CommandEntry { IpcCommand::StartVuzov, start_vuzov },
    CommandEntry { IpcCommand::StopVuzov, stop_vuzov },
};

CommandHandler handler_for(IpcCommand command)
{
    for (auto const& entry : COMMANDS) {
        if (entry.command == command)
            return entry.handler;
    }
    base::fatal("a parsed command has no handler");
}

base::Result<IpcResponse> refuse(IpcRequest const& request, std::string text)
{
    return create_signed_response(request.id, false, std::nullopt, std::move(text));
}

}

bool verify_request_signature(IpcRequest const& request)
{
    auto text = request_signing_text(request);
    // A request whose signing text cannot be built counts as unsigned.
    if (!text)
        return false;
    return signature_matches(*text, request.signature);
}

bool is_fresh(std::uint64_t timestamp, std::uint64_t now)
{
    // Example with now = 1000: timestamps 970 through 1000 pass, 969 is too old, and 1001 lies in
    // the future and fails the first test.
    return timestamp <= now && now - timestamp <= REQUEST_FRESHNESS_WINDOW;
}

base::Result<IpcResponse> process_request(IpcRequest const& request, UnixClock clock)
{
    // Nothing below the signature check runs for a request the shared key did not sign: not the
    // clock, not the lock, not the core manager's creation.
    if (!verify_request_signature(request))
        return refuse(request, "请求签名验证失败");
    if (!is_fresh(request.timestamp, clock()))
        return refuse(request, "请求时间戳无效或过期");

    // Reached only by a request that passed both checks; the lock lets one command run at a time,
    // whichever connection sent it.
    auto& core = core::COREMANAGER.get();
    std::lock_guard guard(core.lock);
    CommandOutcome outcome = handler_for(request.command)(core.manager, request.payload);
    // Signed while the lock is held; the caller writes it after the lock is gone.
    return create_signed_response(request.id, outcome.success, std::move(outcome.data), std::move(outcome.error));
}

base::Result<IpcResponse> process_request(IpcRequest const& request)
{
    return process_request(request, base::sys::unix_seconds_now);
}

}
