// The four commands and the refusals, against the real binary on the real socket.
#include "process_helpers.h"
#include "service/ipc/response_writer.h"
#include "service_fixture.h"
#include "json/value.h"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using e2e::request_text;
using e2e::ServiceTest;
using service::ipc::IpcCommand;

// Serialises the response with the service's own writer and an empty signature, so the tests can
// compare exact JSON text, key order included.
std::string data_text(service::ipc::IpcResponse const& response)
{
    std::string text;
    service::ipc::append_response(text, response, "");
    return text;
}

class Commands : public ServiceTest {
protected:
    void TearDown() override
    {
        // The service is gone first, so nothing restarts a core while they are ended.
        ServiceTest::TearDown();
        // Killing every core this test started keeps a core from a failed test running past the
        // end of the test.
        for (pid_t pid : test_support::started_fake_cores(m_core_dir))
            ::kill(pid, SIGKILL);
    }

    // The payload for StartVuzov. The config file name holds a space, to show it reaches the core
    // as a single argument. Status answers are compared with this same value.
    json::Value start_payload() const
    {
        json::Object payload;
        payload["core_type"] = "mihomo";
        payload["bin_path"] = VARNOX_FAKE_CORE_PATH;
        payload["config_dir"] = m_core_dir;
        payload["config_file"] = m_core_dir + "/config with space.yaml";
        payload["log_file"] = m_core_dir + "/core.log";
        return payload;
    }

    // Built from m_dir in the base fixture, whose members are initialised before this derived
    // member.
    std::string m_core_dir = m_dir.file("core");
};

TEST_F(Commands, StartGetAndStopTheCore)
{
    // The core directory must exist before a core is started.
    std::filesystem::create_directory(m_core_dir);
    start();
    ASSERT_TRUE(m_service->wait_until_serving());

    // The last argument sets the request id, so this answer echoes "v". Requests without it carry
    // the default id "e2e", as the other answers show.
    auto version = ask(request_text(IpcCommand::GetVersion, nullptr, std::nullopt, "v"));
    EXPECT_EQ(data_text(version),
        R"({"id":"v","success":true,"data":{"code":0,"data":{"service":"Varnox Service","version":"1.1.2"},"msg":"ok"},"error":null,"signature":""})");

    auto empty = ask(request_text(IpcCommand::GetVuzov));
    EXPECT_EQ(data_text(empty),
        R"({"id":"e2e","success":true,"data":{"code":0,"data":{"bin_path":"","config_dir":"","config_file":"","core_type":null,"log_file":""},"msg":"ok"},"error":null,"signature":""})");

    auto started = ask(request_text(IpcCommand::StartVuzov, start_payload()));
    EXPECT_EQ(
        data_text(started), R"({"id":"e2e","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})");
    std::string const config = m_core_dir + "/config with space.yaml";
    // The core is first run with -t added, which is the config test, and test_args records those
    // arguments. The running core then records its own arguments, without -t, in started.<pid>.
    EXPECT_EQ(test_support::file_lines(m_core_dir + "/test_args"),
        (std::vector<std::string> { "-d", m_core_dir, "-f", config, "-t" }));
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::started_fake_cores(m_core_dir).size() == 1; }));
    pid_t core = test_support::started_fake_cores(m_core_dir).front();
    EXPECT_EQ(test_support::file_lines(m_core_dir + "/started." + std::to_string(core)),
        (std::vector<std::string> { "-d", m_core_dir, "-f", config }));

    auto status = ask(request_text(IpcCommand::GetVuzov));
    ASSERT_TRUE(status.data);
    EXPECT_EQ(status.data->as_object().at("data"), start_payload());

    auto stopped = ask(request_text(IpcCommand::StopVuzov));
    EXPECT_EQ(
        data_text(stopped), R"({"id":"e2e","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})");
    // The events file shows that stop ended the core with SIGINT, and that it got no other signal.
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_gone(core); }));
    EXPECT_EQ(test_support::file_lines(m_core_dir + "/events"),
        (std::vector<std::string> { std::to_string(core) + " SIGINT" }));

    // The last configuration is still reported after a stop.
    auto after = ask(request_text(IpcCommand::GetVuzov));
    ASSERT_TRUE(after.data);
    EXPECT_EQ(after.data->as_object().at("data"), start_payload());

    // Nothing printed in all of this.
    EXPECT_EQ(m_service->standard_output(), "");
    EXPECT_EQ(m_service->standard_error(), "");
}

// The fatal line from a failing config test comes back as the error text, and no core is left
// running.
TEST_F(Commands, FailedConfigTestIsReportedInEnglish)
{
    std::filesystem::create_directory(m_core_dir);
    test_support::write_file(m_core_dir + "/test_stdout", "level=fatal msg=\"bad config\"\n", 0644);
    start();
    ASSERT_TRUE(m_service->wait_until_serving());
    auto answer = ask(request_text(IpcCommand::StartVuzov, start_payload()));
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.error, "[broken] bad config");
    EXPECT_TRUE(test_support::started_fake_cores(m_core_dir).empty());
}

TEST_F(Commands, RefusalsAreSignedAnswers)
{
    start();
    ASSERT_TRUE(m_service->wait_until_serving());
    struct Case {
        char const* name;
        std::string text;
        char const* error;
    };
    std::string forged = request_text(IpcCommand::StopVuzov);
    // A request text ends with the signature value followed by a quote and a brace. This replaces
    // the 64 characters before those two with zeros and keeps everything else valid.
    forged.replace(forged.size() - 66, 64, std::string(64, '0'));
    // Each refusal is still a well-formed answer carrying the request's id, no data and a fixed
    // error text. A timestamp 60 seconds old and one 5 seconds ahead are both refused.
    for (auto const& [name, text, error] :
        std::initializer_list<Case> {
            { "wrong signature", forged, "请求签名验证失败" },
            { "stale", request_text(IpcCommand::GetVersion, nullptr, e2e::now_seconds() - 60), "请求时间戳无效或过期" },
            { "future", request_text(IpcCommand::GetVersion, nullptr, e2e::now_seconds() + 5), "请求时间戳无效或过期" },
            { "null start payload", request_text(IpcCommand::StartVuzov, nullptr),
                "无效的启动参数: invalid type: null, expected struct StartBody" },
        }) {
        auto answer = ask(text);
        EXPECT_FALSE(answer.success) << name;
        EXPECT_EQ(answer.error, error) << name;
        EXPECT_EQ(answer.id, "e2e") << name;
        EXPECT_FALSE(answer.data) << name;
    }
}

}
