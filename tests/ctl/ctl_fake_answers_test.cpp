// varnoxctl against a stand-in service that gives the answers the real one never does: every
// failure class must end in its own exit status, in text and in --json output alike.
#include "ctl_runner.h"
#include "fake_service.h"
#include "service_process.h"

#include "base/system_calls.h"
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"
#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

using ctl_test::FakeReply;
using ctl_test::FakeService;
using ctl_test::frame;
using ctl_test::run_ctl;
using service::ipc::IpcResponse;
using service::ipc::SigningKey;

// The shared secret written to the key file the client reads; the test derives the same signing
// key from it.
constexpr char KEY[] = "fake-answers-key-0123456789-abcdefghijklmnopq";

std::string signed_text(SigningKey const& key, IpcResponse response)
{
    // Signs the response's text with its signature field empty, then writes it again with the
    // signature filled in.
    response.signature.clear();
    response.signature = key.sign(service::ipc::write_response(response));
    return service::ipc::write_response(response);
}

std::string request_id(std::string const& body)
{
    auto request = service::ipc::read_request(body);
    // Empty when the body is not a readable request, so the answer then carries an empty id.
    return request ? request->id : "";
}

// The success envelope: code 0, the record under "data", and "ok" as the message.
json::Value version_envelope(json::Value record)
{
    return json::Object { { "code", std::uint64_t(0) }, { "data", std::move(record) }, { "msg", "ok" } };
}

json::Value fake_version()
{
    return json::Object { { "service", "Stand-in" }, { "version", "0.0.1" } };
}

// Answers with the given fields, signed with `key`, for the id the request carried.
FakeService::Responder answer(
    SigningKey key, bool success, std::optional<json::Value> data, std::optional<std::string> error)
{
    // Replies for the id the request carried, so the client can match the answer to its request.
    return [=](std::string const& body) {
        // The signature field starts empty; `signed_text` fills it.
        IpcResponse response { request_id(body), success, data, error, "" };
        return FakeReply { FakeReply::Action::send, frame(signed_text(key, response)) };
    };
}

// One bad answer: `responder` builds the fake's behaviour from the client's key, and `status`,
// `reason` and `message` are what both output modes must show.
struct FailureCase {
    char const* name;
    std::function<FakeService::Responder(SigningKey const&)> responder;
    int status;
    char const* reason;
    // Printed on standard error in text mode.
    char const* message;
};

class FakeAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::write_file(key_file, KEY, 0600);
    }

    std::vector<std::string> arguments(std::vector<std::string> extra) const
    {
        // Every run names the key file and the socket in this test's temporary folder, followed by
        // the test's own arguments.
        std::vector<std::string> all { "--key-file", key_file, "--socket", socket };
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    test_support::TempDir dir;
    std::string key_file { dir.file("shared.key") };
    std::string socket { dir.file("s.sock") };
    SigningKey key { SigningKey::derive(KEY) };
};

TEST_F(FakeAnswers, SendsAFreshSignedRequestAndPrintsTheVerifiedAnswer)
{
    // The request's timestamp must fall between these two readings of the clock.
    auto before = base::sys::unix_seconds_now();
    FakeService service(socket, answer(key, true, version_envelope(fake_version()), std::nullopt));
    auto run = run_ctl(arguments({ "version" }));
    auto after = base::sys::unix_seconds_now();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Stand-in 0.0.1\n");
    EXPECT_EQ(run.err, "");

    // What the fake received is parsed the way the service reads a request.
    auto request = service::ipc::read_request(service.received());
    ASSERT_TRUE(request) << service.received();
    EXPECT_EQ(request->command, service::ipc::IpcCommand::GetVersion);
    EXPECT_TRUE(request->payload.is_null());
    EXPECT_GE(request->timestamp, before);
    EXPECT_LE(request->timestamp, after);
    // The id must have the form of a random version 4 UUID.
    EXPECT_TRUE(std::regex_match(
        request->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << request->id;
    auto signing_text = service::ipc::request_signing_text(*request);
    ASSERT_TRUE(signing_text);
    EXPECT_TRUE(key.verify(*signing_text, request->signature));
    // The client sends the canonical text itself, so any reader rebuilds exactly what was signed.
    auto unsigned_request = *request;
    unsigned_request.signature.clear();
    EXPECT_EQ(service::ipc::write_request(unsigned_request), *signing_text);

    // A second run uses a new id.
    FakeService again(socket, answer(key, true, version_envelope(fake_version()), std::nullopt));
    EXPECT_EQ(run_ctl(arguments({ "version" })).status, 0);
    EXPECT_NE(request_id(again.received()), request->id);
}

TEST_F(FakeAnswers, EachFailureHasItsExitStatus)
{
    // A key derived from other text, so its signatures fail the client's check.
    auto other_key = SigningKey::derive("a key the client does not hold");
    // A signed failure is the service speaking and exits with 6; an answer that cannot be trusted
    // or read exits with 7; no complete answer at all exits with 5.
    std::vector<FailureCase> cases {
        { "signed failure",
            [](SigningKey const& key) { return answer(key, false, std::nullopt, "请求时间戳无效或过期"); }, 6,
            "service_failed", "请求时间戳无效或过期\n" },
        { "signed with another key",
            [&](SigningKey const&) { return answer(other_key, false, std::nullopt, "请求签名验证失败"); }, 7,
            "bad_answer", "not signed with this key" },
        { "changed after signing",
            [](SigningKey const& key) -> FakeService::Responder {
                return [key](std::string const& body) {
                    auto text = signed_text(key, { request_id(body), false, std::nullopt, "core failed", "" });
                    // Swaps the error text after signing while keeping its length of 11
                    // characters, so only the signature check can catch the change.
                    text.replace(text.find("core failed"), 11, "all is well");
                    return FakeReply { FakeReply::Action::send, frame(text) };
                };
            },
            7, "bad_answer", "not signed with this key" },
        { "answer to another request",
            [](SigningKey const& key) -> FakeService::Responder {
                return [key](std::string const&) {
                    // Correctly signed, but for a fixed id the client never sent.
                    IpcResponse response { "another-id", true, version_envelope(fake_version()), std::nullopt, "" };
                    return FakeReply { FakeReply::Action::send, frame(signed_text(key, response)) };
                };
            },
            7, "bad_answer", "for another request" },
        { "not JSON",
            [](SigningKey const&) -> FakeService::Responder {
                // "hello" framed properly, but not JSON.
                return [](std::string const&) { return FakeReply { FakeReply::Action::send, frame("hello") }; };
            },
            7, "bad_answer", "malformed answer" },
        { "success with a nonzero code",
            [](SigningKey const& key) {
                // The envelope's code is 1 although the answer claims success.
                return answer(key, true,
                    json::Object { { "code", std::uint64_t(1) }, { "data", fake_version() }, { "msg", "ok" } },
                    std::nullopt);
            },
            7, "bad_answer", "malformed answer" },
        { "success without the version record",
            [](SigningKey const& key) {
                // The envelope lacks "data", so there is no version record to print.
                return answer(key, true, json::Object { { "code", std::uint64_t(0) }, { "msg", "ok" } }, std::nullopt);
            },
            7, "bad_answer", "malformed answer" },
        { "oversized answer",
            [](SigningKey const&) -> FakeService::Responder {
                return [](std::string const&) {
                    // Only the header is sent, announcing more bytes than the client accepts; "too
                    // many" with status 7 shows the client refused on the header alone.
                    std::string header { '\x01', '\x00', '\x00', '\x01' }; // 16 MiB + 1
                    return FakeReply { FakeReply::Action::send, header };
                };
            },
            7, "bad_answer", "too many" },
        { "closed without a word",
            [](SigningKey const&) -> FakeService::Responder {
                // The fake closes the connection without writing anything.
                return [](std::string const&) { return FakeReply { FakeReply::Action::close, "" }; };
            },
            5, "no_answer", "without answering" },
        { "half a length, then closed",
            [](SigningKey const&) -> FakeService::Responder {
                // Two of the length's bytes, then the connection ends.
                return [](std::string const&) { return FakeReply { FakeReply::Action::send, std::string(2, '\0') }; };
            },
            5, "no_answer", "without answering" },
        { "body cut short",
            [](SigningKey const& key) -> FakeService::Responder {
                return [key](std::string const& body) {
                    auto whole = frame(signed_text(key, { request_id(body), false, std::nullopt, "x", "" }));
                    // Drops the last five bytes of a valid frame.
                    return FakeReply { FakeReply::Action::send, whole.substr(0, whole.size() - 5) };
                };
            },
            5, "no_answer", "without answering" },
        { "silence until the time-out",
            [](SigningKey const&) -> FakeService::Responder {
                // `hold` keeps the connection open without answering, so the one-second limit from
                // `--timeout 1` runs out.
                return [](std::string const&) { return FakeReply { FakeReply::Action::hold, "" }; };
            },
            5, "no_answer", "did not answer in time" },
    };

    // Each case runs twice with a fresh fake: text mode puts the message on standard error, while
    // JSON mode puts everything on standard output.
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        {
            // The fake is scoped, so each run gets a listener of its own on the same socket path.
            FakeService service(socket, item.responder(key));
            auto run = run_ctl(arguments({ "--timeout", "1", "version" }));
            EXPECT_EQ(run.status, item.status);
            // In text mode a failure writes nothing to standard output.
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(item.message), std::string::npos) << run.err;
        }
        {
            FakeService service(socket, item.responder(key));
            auto run = run_ctl(arguments({ "--timeout", "1", "--json", "version" }));
            EXPECT_EQ(run.status, item.status);
            EXPECT_EQ(run.err, "");
            auto parsed = json::parse(run.out);
            ASSERT_TRUE(parsed) << run.out;
            // Each JSON failure has "ok" set to false, the exit status, a short reason and the
            // error text.
            auto const& object = parsed->as_object();
            EXPECT_EQ(object.at("ok"), json::Value(false));
            // The JSON carries the same exit status as the process.
            EXPECT_EQ(object.at("exit_status"), json::Value(std::uint64_t(item.status)));
            EXPECT_EQ(object.at("reason"), json::Value(item.reason));
            ASSERT_TRUE(object.at("error").is_string());
            // A newline is appended because a text-mode `message` may end with one, as the signed
            // failure's does.
            EXPECT_NE((object.at("error").as_string() + "\n").find(item.message), std::string::npos);
        }
    }
}

}
