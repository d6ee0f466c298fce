/*
 * Builds the plans the load threads send. CommandSource gives each plan a per-thread id and signs
 * the one configured command with the current Unix seconds. SoakSource picks a weighted builder on
 * each next(); thread 0 also inserts a StartVuzov whenever one is due and a fake core is set.
 * Builders end in answer (expects a response), refusal (expects a failure with given text) or
 * silent (expects the connection closed without one). Idle plans are counted against a per-thread
 * quota that finished() releases.
 */
#include "plans.h"

#include "base/system_calls.h"

#include <array>

namespace load {

using service::ipc::IpcCommand;
using Clock = std::chrono::steady_clock;

namespace {

// How long a silent client waits beyond the service's idle time-out before calling it held open.
constexpr auto IDLE_GRACE = std::chrono::milliseconds(5000);
// Without an idle time-out to expect, idle clients give up after this.
constexpr auto IDLE_GIVE_UP = std::chrono::milliseconds(3000);

// Used to cut a frame mid-way; a 5-byte string gives its first 2 bytes.
std::string half(std::string const& text)
{
    return text.substr(0, text.size() / 2);
}

}

// The thread index in the prefix keeps ids distinct across threads that run their own sources.
CommandSource::CommandSource(RequestFrames const& frames, IpcCommand command, json::Value payload,
    std::size_t thread_index, std::chrono::milliseconds deadline)
    : m_frames(frames)
    , m_command(command)
    , m_payload(std::move(payload))
    , m_id_prefix("load-" + std::to_string(thread_index) + "-")
    , m_deadline(deadline)
{
}

Plan CommandSource::next()
{
    Plan plan;
    plan.kind = std::string(service::ipc::command_name(m_command));
    // Pre-increment, so thread 0's first id is "load-0-1".
    plan.id = m_id_prefix + std::to_string(++m_sequence);
    // The timestamp is taken per plan, so requests stay fresh however long the run lasts.
    plan.bytes = frame(m_frames.signed_body(m_command, plan.id, base::sys::unix_seconds_now(), m_payload));
    plan.deadline = m_deadline;
    return plan;
}

// Seeds differ per thread: seed 1 on thread 2 gives 1000005. The idle quota is an eighth of the
// thread's clients, at least one (64 gives 8, 4 gives 1). m_next_start is set to now, so thread
// 0's first plan is a StartVuzov when a fake core is set.
SoakSource::SoakSource(
    RequestFrames const& frames, SoakSettings const& settings, std::size_t thread_index, std::size_t clients_in_thread)
    : m_frames(frames)
    , m_settings(settings)
    , m_thread_index(thread_index)
    , m_random(settings.seed * 1000003 + thread_index)
    , m_id_prefix("soak-" + std::to_string(thread_index) + "-")
    , m_idle_quota(std::max<std::size_t>(1, clients_in_thread / 8))
    , m_next_start(Clock::now())
{
    // The weights sum to 98, so GetVersion is about 30/98, or 31%, of the picks.
    m_kinds = {
        { &SoakSource::get_version, 30 },
        { &SoakSource::get_vuzov, 10 },
        { &SoakSource::stop_vuzov, 3 },
        { &SoakSource::reordered_request, 3 },
        { &SoakSource::large_request, 1 },
        { &SoakSource::wrong_signature, 10 },
        { &SoakSource::stale_timestamp, 6 },
        { &SoakSource::future_timestamp, 2 },
        { &SoakSource::bad_start_payload, 2 },
        { &SoakSource::malformed, 12 },
        { &SoakSource::truncated, 6 },
        { &SoakSource::oversized, 3 },
        { &SoakSource::vanish_after_request, 4 },
        { &SoakSource::vanish_mid_request, 3 },
        { &SoakSource::idle, 2 },
        { &SoakSource::stalled_request, 1 },
    };
    std::vector<double> weights;
    for (auto const& kind : m_kinds)
        weights.push_back(kind.weight);
    // Indices drawn from m_pick address m_kinds by position, so the two must be built from the
    // same list in the same order.
    m_pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
}

json::Value SoakSource::start_payload(SoakSettings const& settings)
{
    json::Object body;
    // Empty when no fake core is set.
    body["bin_path"] = settings.fake_core.value_or("");
    body["config_dir"] = settings.core_config_dir;
    body["config_file"] = settings.core_config_dir + "/config.yaml";
    body["log_file"] = settings.core_config_dir + "/core.log";
    return body;
}

Plan SoakSource::next()
{
    // The next start is scheduled from when this one is issued and only checked when a plan is
    // requested, so starts are at least start_every apart.
    if (m_thread_index == 0 && m_settings.fake_core && Clock::now() >= m_next_start) {
        m_next_start = Clock::now() + m_settings.start_every;
        return start_vuzov();
    }
    // Calls the chosen builder through its member-function pointer on this source.
    return (this->*m_kinds[m_pick(m_random)].build)();
}

void SoakSource::finished(Plan const& plan)
{
    // Only plans marked idle are counted; stalled_request plans come from idle(), so they release
    // the quota too.
    if (plan.idle)
        --m_idle_now;
}

std::string SoakSource::next_id()
{
    // One sequence for all builders. Several builders read m_sequence right after this call to
    // choose a variant.
    return m_id_prefix + std::to_string(++m_sequence);
}

std::uint64_t SoakSource::now() const
{
    // Wall-clock Unix seconds, unlike the steady clock used for scheduling, because the timestamp
    // is signed into the request.
    return base::sys::unix_seconds_now();
}

// Leaves the expectation fields at Plan's defaults; refusal overrides them.
Plan SoakSource::answer(std::string kind, std::string body, std::string id)
{
    Plan plan;
    plan.kind = std::move(kind);
    plan.bytes = frame(body);
    plan.id = std::move(id);
    plan.deadline = m_settings.deadline;
    return plan;
}

Plan SoakSource::refusal(std::string kind, std::string body, std::string id, std::string error)
{
    Plan plan = answer(std::move(kind), std::move(body), std::move(id));
    plan.want_success = false;
    plan.want_error = std::move(error);
    return plan;
}

// The bytes are sent as given: the callers frame them, cut them or leave them empty. No id is set
// because no response is expected.
Plan SoakSource::silent(std::string kind, std::string bytes, After after)
{
    Plan plan;
    plan.kind = std::move(kind);
    plan.bytes = std::move(bytes);
    plan.after = after;
    plan.expect = Expect::SilentClose;
    plan.deadline = m_settings.deadline;
    return plan;
}

Plan SoakSource::get_version()
{
    auto id = next_id();
    return answer("GetVersion", m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr), id);
}

Plan SoakSource::get_vuzov()
{
    auto id = next_id();
    return answer("GetVuzov", m_frames.signed_body(IpcCommand::GetVuzov, id, now(), nullptr), id);
}

Plan SoakSource::stop_vuzov()
{
    auto id = next_id();
    return answer("StopVuzov", m_frames.signed_body(IpcCommand::StopVuzov, id, now(), nullptr), id);
}

Plan SoakSource::start_vuzov()
{
    auto id = next_id();
    return answer("StartVuzov", m_frames.signed_body(IpcCommand::StartVuzov, id, now(), start_payload(m_settings)), id);
}

Plan SoakSource::reordered_request()
{
    // Members in another order, spaces and line breaks, the command in its object form: the same
    // signature must still verify, because the service signs the values, not the bytes.
    auto id = next_id();
    auto timestamp = now();
    auto signature = m_frames.signature(IpcCommand::GetVersion, id, timestamp, nullptr);
    // Written by hand with a signature computed from the same id and timestamp values.
    std::string body = "{\n  \"signature\" : \"" + signature + "\",\n  \"payload\" : null ,"
        + "\"command\":{\"GetVersion\":null},\t\"timestamp\": " + std::to_string(timestamp) + ", \"id\": \"" + id
        + "\" }\r\n";
    return answer("reordered-request", std::move(body), id);
}

Plan SoakSource::large_request()
{
    // 64 KiB in a member the service skips and does not sign.
    auto id = next_id();
    auto body = m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr);
    // Inserted right after the opening brace, so it becomes the first member; the trailing comma
    // keeps the rest valid.
    body.insert(1, "\"padding\":\"" + std::string(64 * 1024, 'p') + "\",");
    return answer("large-request", std::move(body), id);
}

Plan SoakSource::wrong_signature()
{
    using Bad = RequestFrames::BadSignature;
    static constexpr std::array faults { Bad::OtherKey, Bad::OneDigitChanged, Bad::UpperCase, Bad::Empty };
    auto id = next_id();
    // A stale timestamp as well: the signature is checked first, so its text must win.
    bool also_stale = m_sequence % 5 == 0;
    auto body = m_frames.badly_signed_body(
        IpcCommand::GetVersion, id, also_stale ? now() - 3600 : now(), faults[m_sequence % faults.size()]);
    return refusal("wrong-signature", std::move(body), id, "请求签名验证失败");
}

Plan SoakSource::stale_timestamp()
{
    auto id = next_id();
    // At least 31 seconds old: sequence 1 gives 32 and the largest age is 3630.
    auto age = 31 + m_sequence % 3600;
    auto body = m_frames.signed_body(IpcCommand::GetVersion, id, now() - age, nullptr);
    return refusal("stale-timestamp", std::move(body), id, "请求时间戳无效或过期");
}

Plan SoakSource::future_timestamp()
{
    auto id = next_id();
    // Two minutes ahead, on a StopVuzov, so acceptance would stop the core.
    auto body = m_frames.signed_body(IpcCommand::StopVuzov, id, now() + 120, nullptr);
    return refusal("future-timestamp", std::move(body), id, "请求时间戳无效或过期");
}

Plan SoakSource::bad_start_payload()
{
    auto id = next_id();
    // A signed StartVuzov whose payload is null must be refused with the parser's type error.
    auto body = m_frames.signed_body(IpcCommand::StartVuzov, id, now(), nullptr);
    return refusal(
        "bad-start-payload", std::move(body), id, "无效的启动参数: invalid type: null, expected struct StartBody");
}

Plan SoakSource::malformed()
{
    auto id = next_id();
    auto timestamp = std::to_string(now());
    auto signature = m_frames.signature(IpcCommand::GetVersion, id, now(), nullptr);
    std::string body;
    // Twelve shapes cycled by id, among them a bare word, an empty body, an unterminated object, a
    // missing payload, a quoted timestamp, a lower-case command, a duplicate id, a trailing byte,
    // 200 levels of nesting, raw non-ASCII bytes in the id, an array and a bare number.
    switch (m_sequence % 12) {
    case 0:
        body = "hello";
        break;
    case 1:
        body = "";
        break;
    case 2:
        body = "{\"id\":\"" + id + "\",\"timestamp\":" + timestamp;
        break;
    case 3:
        body = "{\"id\":\"" + id + "\",\"timestamp\":" + timestamp + ",\"command\":\"GetVersion\",\"signature\":\""
            + signature + "\"}";
        break;
    case 4:
        body = "{\"id\":\"" + id + "\",\"timestamp\":\"" + timestamp
            + "\",\"command\":\"GetVersion\",\"payload\":null,\"signature\":\"" + signature + "\"}";
        break;
    case 5:
        body = "{\"id\":\"" + id + "\",\"timestamp\":" + timestamp
            + ",\"command\":\"getversion\",\"payload\":null,\"signature\":\"" + signature + "\"}";
        break;
    case 6:
        body = "{\"id\":\"" + id + "\",\"id\":\"" + id + "\",\"timestamp\":" + timestamp
            + ",\"command\":\"GetVersion\",\"payload\":null,\"signature\":\"" + signature + "\"}";
        break;
    case 7:
        body = m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr) + "x";
        break;
    case 8:
        body = "{\"id\":\"" + id + "\",\"timestamp\":" + timestamp + ",\"command\":\"GetVersion\",\"payload\":"
            + std::string(200, '[') + std::string(200, ']') + ",\"signature\":\"" + signature + "\"}";
        break;
    case 9:
        body = "{\"id\":\"\xff\xfe\",\"timestamp\":" + timestamp
            + ",\"command\":\"GetVersion\",\"payload\":null,\"signature\":\"" + signature + "\"}";
        break;
    case 10:
        body = "[\"" + id + "\"," + timestamp + ",\"GetVersion\",null]";
        break;
    default:
        body = "42";
        break;
    }
    // Each body is framed whole, so the service reads a complete frame and must close without
    // answering.
    return silent("malformed", frame(body));
}

Plan SoakSource::truncated()
{
    // The client stops sending (shuts down its side) before the frame is whole.
    auto id = next_id();
    auto whole = frame(m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr));
    // Sends the first 2 or 4 bytes of the frame, or its first half, then shuts down the sending
    // side and waits for the close.
    switch (m_sequence % 3) {
    case 0:
        return silent("truncated", whole.substr(0, 2), After::HalfCloseThenRead);
    case 1:
        return silent("truncated", whole.substr(0, 4), After::HalfCloseThenRead);
    default:
        return silent("truncated", half(whole), After::HalfCloseThenRead);
    }
}

Plan SoakSource::oversized()
{
    // A length above the cap, then silence: the service must refuse on the length alone.
    ++m_sequence;
    // Even sequences announce the largest uint32 length; odd ones announce one past the cap,
    // 1048577 with the default cap.
    std::uint32_t length = m_sequence % 2 == 0 ? 0xFFFFFFFFu : m_settings.request_cap + 1;
    // The 64 bytes that follow fall far short of either announced length.
    auto plan = silent("oversized", frame_header(length) + std::string(64, '{'));
    // The smaller of the two limits applies, so a refusal slower than prompt_refusal counts as not
    // closed in time.
    plan.deadline = std::min(m_settings.deadline, m_settings.prompt_refusal);
    return plan;
}

Plan SoakSource::vanish_after_request()
{
    auto id = next_id();
    Plan plan = answer("vanish-after-request", m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr), id);
    // The full request is sent and the client leaves, so any outcome is accepted.
    plan.after = After::Vanish;
    plan.expect = Expect::Anything;
    return plan;
}

Plan SoakSource::vanish_mid_request()
{
    auto id = next_id();
    Plan plan;
    plan.kind = "vanish-mid-request";
    plan.bytes = half(frame(m_frames.signed_body(IpcCommand::GetVersion, id, now(), nullptr)));
    plan.after = After::Vanish;
    plan.expect = Expect::Anything;
    return plan;
}

Plan SoakSource::idle()
{
    // Once the quota is reached an ordinary GetVersion is sent instead, keeping at most
    // m_idle_quota idle connections per thread.
    if (m_idle_now >= m_idle_quota)
        return get_version();
    ++m_idle_now;
    Plan plan = silent("idle", "");
    plan.idle = true;
    // With a time-out of 10000 ms the client waits 15000 ms for the close. With no time-out any
    // outcome passes and the client gives up after 3 s.
    if (m_settings.idle_timeout.count() > 0) {
        plan.deadline = m_settings.idle_timeout + IDLE_GRACE;
    } else {
        plan.expect = Expect::Anything;
        plan.deadline = IDLE_GIVE_UP;
    }
    return plan;
}

Plan SoakSource::stalled_request()
{
    // Checked here as well: if idle() fell back to GetVersion, the lines below would rename that
    // plan and replace its bytes.
    if (m_idle_now >= m_idle_quota)
        return get_version();
    Plan plan = idle();
    plan.kind = "stalled-request";
    // Announces a 100-byte body, sends 10 bytes of it and then stays silent under the idle
    // deadline.
    plan.bytes = frame_header(100) + std::string(10, ' ');
    return plan;
}

}
