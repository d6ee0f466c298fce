/*
 * Provides the end-to-end helpers. request_text signs a request with a key derived from SHARED_KEY
 * and writes it out as text. ServiceTest writes that same key to a 0600 file, launches the service
 * binary against it, and reads back answers whose signatures it checks with the same derived key.
 * SetUp has to run before start, because start falls back to the key file that SetUp writes.
 */
#include "service_fixture.h"

#include "base/system_calls.h"
#include "service/ipc/response_writer.h"

#include <unistd.h>

namespace e2e {

std::uint64_t now_seconds()
{
    return base::sys::unix_seconds_now();
}

std::string request_text(
    service::ipc::IpcCommand command, json::Value payload, std::optional<std::uint64_t> timestamp, std::string id)
{
    // The key is derived once and then reused by every call, since SHARED_KEY never changes.
    static auto const key = service::ipc::SigningKey::derive(SHARED_KEY);
    // With no timestamp given, the current Unix time is used. The signature starts empty, and
    // sign_request is applied before the request is written.
    service::ipc::IpcRequest request { std::move(id), timestamp.value_or(now_seconds()), command, std::move(payload),
        "" };
    return service::ipc::write_request(service::ipc::sign_request(key, std::move(request)));
}

void ServiceTest::SetUp()
{
    m_key_file = m_dir.file("shared.key");
    test_support::write_file(m_key_file, std::string(SHARED_KEY) + "\n", 0600);
    // A socket left behind by an earlier run: the service must clear it.
    ::unlink(test_support::SERVICE_SOCKET);
}

void ServiceTest::TearDown()
{
    m_service.reset();
}

void ServiceTest::start(test_support::ServiceOptions options)
{
    // Any running service is stopped first, so a single test can call start more than once.
    m_service.reset();
    options.program = VARNOX_SERVICE_PATH;
    if (options.key_file.empty())
        options.key_file = m_key_file;
    m_service = std::make_unique<test_support::ServiceProcess>(m_dir, std::move(options));
}

service::ipc::IpcResponse ServiceTest::ask(std::string const& text)
{
    static auto const key = service::ipc::SigningKey::derive(SHARED_KEY);
    auto answer = test_support::exchange(text);
    EXPECT_TRUE(answer) << answer.error().full_text();
    // A failed exchange and an exchange that returned no text both end here with a default
    // response.
    if (!answer || !*answer) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    auto response = service::ipc::read_response(**answer);
    EXPECT_TRUE(response) << **answer;
    if (!response)
        return {};
    // A response that parses but whose signature does not verify still counts as a failure, yet it
    // is returned so the test can go on checking it.
    EXPECT_TRUE(service::ipc::verify_response(key, *response)) << **answer;
    return *response;
}

}
