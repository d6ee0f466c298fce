/*
 * Checks process_request, which turns a decoded IPC request into a signed response, against a
 * table of requests and the exact JSON each must produce. Requests are signed with the shared test
 * key and judged against fixed_clock, so the freshness window is tested to the second. Further
 * tests pin the order of checks. The signature is checked before the timestamp, and a forged
 * request is refused before the clock is read. Neither kind of refusal waits for the core
 * manager's lock, and only a verified request brings the core manager into existence.
 */
#include "service/core/core_manager_instance.h"
#include "service/ipc/request_processing.h"
#include "service/ipc/response_writer.h"
#include "test_key.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using service::ipc::IpcCommand;
using service::ipc::IpcRequest;
using namespace server_test;

// Renders the response through append_response with an empty third argument. The expected strings
// all end in an empty signature field, and the real signature is checked apart by verify_response.
std::string signing_text(service::ipc::IpcResponse const& response)
{
    std::string text;
    service::ipc::append_response(text, response, "");
    return text;
}

// Builds the exact text of a failed response. error is pasted in unescaped, so it must hold no
// quote or backslash.
std::string refusal(std::string const& id, std::string const& error)
{
    return R"({"id":")" + id + R"(","success":false,"data":null,"error":")" + error + R"(","signature":""})";
}

constexpr char const* VERSION_ANSWER
    = R"({"id":"42","success":true,"data":{"code":0,"data":{"service":"Varnox Service","version":"1.1.2"},"msg":"ok"},"error":null,"signature":""})";
constexpr char const* PLAIN_SUCCESS
    = R"({"id":"42","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})";

// Goes through unsigned char so toupper never gets a negative value for bytes above 0x7F.
std::string upper(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

struct Case {
    char const* name;
    std::function<IpcRequest()> request;
    std::string expected;
};

// A payload GetVersion has no use for; the case using it shows it is accepted and leaves the
// answer unchanged.
json::Value extra_payload()
{
    json::Object object;
    object["anything"] = json::Array { json::Value(std::uint64_t(1)), json::Value("two") };
    return object;
}

// The timestamp cases bracket the window around NOW: 30 seconds old passes, while 31 old or 1
// ahead fails. UINT64_MAX must not wrap around and look recent.
std::vector<Case> const CASES = {
    { "GetVersionNow", [] { return signed_request(IpcCommand::GetVersion, nullptr, NOW); }, VERSION_ANSWER },
    { "GetVersionThirtySecondsOldWithAnyPayload",
        [] { return signed_request(IpcCommand::GetVersion, extra_payload(), NOW - 30); }, VERSION_ANSWER },
    { "ThirtyOneSecondsOld", [] { return signed_request(IpcCommand::GetVersion, nullptr, NOW - 31); },
        refusal("42", "请求时间戳无效或过期") },
    { "OneSecondAhead", [] { return signed_request(IpcCommand::GetVersion, nullptr, NOW + 1); },
        refusal("42", "请求时间戳无效或过期") },
    { "FarFutureDoesNotWrapAround", [] { return signed_request(IpcCommand::GetVersion, nullptr, UINT64_MAX); },
        refusal("42", "请求时间戳无效或过期") },
    { "WrongSignature",
        [] {
            auto request = signed_request(IpcCommand::GetVersion, nullptr, NOW);
            // Sixty-four zero characters do not match the test key's signature, so the refusal is
            // for the signature.
            request.signature = std::string(64, '0');
            return request;
        },
        refusal("42", "请求签名验证失败") },
    { "UpperCaseSignature",
        [] {
            auto request = signed_request(IpcCommand::GetVersion, nullptr, NOW);
            // The same signature in upper case is refused, so the comparison is case-sensitive.
            request.signature = upper(request.signature);
            return request;
        },
        refusal("42", "请求签名验证失败") },
    { "SignatureCheckedBeforeTimestamp",
        [] {
            auto request = signed_request(IpcCommand::GetVersion, nullptr, NOW - 3600);
            // Flipping the last character always changes it. An hour-old request altered this way
            // gets the signature refusal rather than the timestamp one, so the signature is
            // checked first.
            request.signature.back() = request.signature.back() == 'a' ? 'b' : 'a';
            return request;
        },
        refusal("42", "请求签名验证失败") },
    { "SignedOverOtherValues",
        [] {
            auto request = signed_request(IpcCommand::GetVersion, nullptr, NOW);
            // Changing the command after signing leaves the signature covering other values.
            request.command = IpcCommand::StopVuzov;
            return request;
        },
        refusal("42", "请求签名验证失败") },
    { "StartWithNullPayload", [] { return signed_request(IpcCommand::StartVuzov, nullptr, NOW); },
        refusal("42", "无效的启动参数: invalid type: null, expected struct StartBody") },
    { "StartWithWrongFieldType",
        [] {
            // A number where the start body wants a string; the refusal appends the decoder's own
            // message after a fixed prefix.
            json::Object payload;
            payload["bin_path"] = json::Value(std::uint64_t(5));
            return signed_request(IpcCommand::StartVuzov, payload, NOW);
        },
        refusal("42", "无效的启动参数: invalid type: integer `5`, expected a string") },
    { "StopWithNothingRunning", [] { return signed_request(IpcCommand::StopVuzov, nullptr, NOW); }, PLAIN_SUCCESS },
    { "GetVuzovBeforeAnyStart", [] { return signed_request(IpcCommand::GetVuzov, nullptr, NOW); },
        R"({"id":"42","success":true,"data":{"code":0,"data":{"bin_path":"","config_dir":"","config_file":"","core_type":null,"log_file":""},"msg":"ok"},"error":null,"signature":""})" },
    { "IdEchoedWithEscapes", [] { return signed_request(IpcCommand::StopVuzov, nullptr, NOW, "a\"b\nc"); },
        R"({"id":"a\"b\nc","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})" },
};

class ProcessRequest : public testing::TestWithParam<Case> { };

TEST_P(ProcessRequest, AnswersWithTheExactSignedResponse)
{
    auto request = GetParam().request();
    // fixed_clock makes NOW the current time for every case.
    auto response = service::ipc::process_request(request, fixed_clock);
    ASSERT_TRUE(response) << response.error().full_text();
    EXPECT_EQ(signing_text(*response), GetParam().expected);
    EXPECT_EQ(response->id, request.id);
    // Beyond matching the expected text, each response must verify under the test key.
    EXPECT_TRUE(service::ipc::verify_response(test_key(), *response));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessRequest, testing::ValuesIn(CASES), [](auto const& info) { return std::string(info.param.name); });

TEST(Freshness, WindowReachesThirtySecondsIntoThePastOnly)
{
    struct Edge {
        std::uint64_t timestamp;
        std::uint64_t now;
        bool fresh;
    };
    // Exactly 30 seconds old is fresh and 31 is not, and any future timestamp fails. Neither
    // extreme wraps: UINT64_MAX at 0 and 0 at UINT64_MAX both fail.
    for (auto [timestamp, now, fresh] : std::initializer_list<Edge> {
             { 100, 100, true },
             { 70, 100, true },
             { 69, 100, false },
             { 101, 100, false },
             { 0, 30, true },
             { 0, 31, false },
             { UINT64_MAX, 0, false },
             { 0, UINT64_MAX, false },
         })
        EXPECT_EQ(service::ipc::is_fresh(timestamp, now), fresh) << timestamp << " at " << now;
}

TEST(ProcessRequest, RejectionsNeitherReadTheClockNorWaitForTheLock)
{
    // Static, so the lambda can count reads without capturing anything.
    static std::atomic<int> clock_reads { 0 };
    auto counting_clock = [] {
        ++clock_reads;
        return NOW;
    };
    auto& core = service::core::COREMANAGER.get();
    // Held while the rejections run, so a rejection that waited for the lock would stall the async
    // task past its ten-second limit.
    std::unique_lock held(core.lock);

    auto forged = signed_request(IpcCommand::StopVuzov, nullptr, NOW);
    // This signature fails verification; the stale request is signed properly but 31 seconds old.
    forged.signature = std::string(64, 'f');
    auto stale = signed_request(IpcCommand::StopVuzov, nullptr, NOW - 31);
    auto answers = std::async(std::launch::async, [&] {
        auto first = service::ipc::process_request(forged, counting_clock);
        // Sampled between the two calls: the forged request alone must leave the count at zero,
        // while the stale one needs the clock to be judged.
        int reads_after_forged = clock_reads.load();
        auto second = service::ipc::process_request(stale, counting_clock);
        return std::tuple(first && first->error == "请求签名验证失败", reads_after_forged,
            second && second->error == "请求时间戳无效或过期");
    });
    ASSERT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a rejected request waited for the service-wide lock";
    auto [forged_refused, reads_after_forged, stale_refused] = answers.get();
    EXPECT_TRUE(forged_refused);
    EXPECT_EQ(reads_after_forged, 0);
    EXPECT_TRUE(stale_refused);

    // A verified request does wait for the lock, and runs once it is free.
    auto valid = signed_request(IpcCommand::GetVersion, nullptr, NOW);
    auto answer = std::async(std::launch::async, [&] { return service::ipc::process_request(valid, fixed_clock); });
    // Still blocked after 200 ms because the lock is held; unlocking lets it finish.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.unlock();
    auto response = answer.get();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->success);
}

// The core manager is created by the first verified request and by nothing before it. Each
// check runs in a fresh process, where COREMANAGER does not exist yet.
TEST(ProcessRequestDeathTest, OnlyAVerifiedRequestCreatesTheCoreManager)
{
    // Threadsafe style runs each block in a newly executed copy of the program, not a fork of this
    // one, which earlier tests may have left with a core manager.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means no core manager exists after three refusals: a forged signature, one
    // second ahead, and 31 seconds old.
    EXPECT_EXIT(
        {
            auto forged = signed_request(IpcCommand::StopVuzov, nullptr, NOW);
            forged.signature = std::string(64, 'a');
            (void)service::ipc::process_request(forged, fixed_clock);
            (void)service::ipc::process_request(signed_request(IpcCommand::StartVuzov, nullptr, NOW + 1), fixed_clock);
            (void)service::ipc::process_request(signed_request(IpcCommand::GetVuzov, nullptr, NOW - 31), fixed_clock);
            std::exit(service::core::COREMANAGER.exists() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    // Here exit code 0 means a single verified GetVersion did create the core manager.
    EXPECT_EXIT(
        {
            (void)service::ipc::process_request(signed_request(IpcCommand::GetVersion, nullptr, NOW), fixed_clock);
            std::exit(service::core::COREMANAGER.exists() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}
