// Framing failures, departing and idle clients, and bursts, against the real service.
#include "service/ipc/response_writer.h"
#include "service_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using e2e::request_text;
using service::ipc::IpcCommand;
using test_support::frame;
using test_support::ServiceConnection;

// Each test starts against a serving service. expect_still_serving then checks that a GetVersion
// still succeeds and the process is alive after whatever the test did.
class Connections : public e2e::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        start();
        ASSERT_TRUE(m_service->wait_until_serving());
    }

    void expect_still_serving()
    {
        auto answer = ask(request_text(IpcCommand::GetVersion));
        EXPECT_TRUE(answer.success);
        EXPECT_TRUE(m_service->running());
    }
};

// Each bad input gets its own connection, and the service must close it without writing any frame.
// finish_sending is set for inputs that stop short, so the service sees end of input instead of
// waiting for more bytes. The oversized case claims 0x7fffffff bytes.
TEST_F(Connections, BadFramesAreClosedWithoutAnAnswer)
{
    std::string valid = request_text(IpcCommand::GetVersion);
    struct Case {
        char const* name;
        std::string bytes;
        bool finish_sending;
    };
    for (auto const& [name, bytes, finish_sending] : std::initializer_list<Case> {
             { "length 0", frame(""), false },
             { "trailing garbage", frame(valid + "}"), false },
             { "second value", frame(valid + valid), false },
             { "unknown command", frame(R"({"id":"1","timestamp":1,"command":"Reboot","payload":null,"signature":""})"),
                 false },
             { "half a length", std::string("\0\0", 2), true },
             { "short body", frame(valid).substr(0, 30), true },
             { "oversized length", std::string("\x7f\xff\xff\xff", 4) + valid, false },
         }) {
        auto connection = ServiceConnection::connect();
        ASSERT_TRUE(connection) << name;
        ASSERT_TRUE(connection->send(bytes)) << name;
        if (finish_sending)
            connection->finish_sending();
        // An error here means the read failed; an empty value means the service closed without a
        // frame.
        auto answer = connection->read_frame(20s);
        ASSERT_TRUE(answer) << name << ": " << answer.error().full_text();
        EXPECT_FALSE(answer->has_value()) << name << " was answered: " << **answer;
    }
    expect_still_serving();
}

// Two frames arrive in one send. Only the first is answered, and the connection is then closed
// without the second being answered.
TEST_F(Connections, ExtraBytesAfterTheFrameAreIgnored)
{
    auto connection = ServiceConnection::connect();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(
        connection->send(frame(request_text(IpcCommand::GetVersion)) + frame(request_text(IpcCommand::GetVersion))));
    auto first = connection->read_frame();
    ASSERT_TRUE(first && first->has_value());
    // One request, one answer: then the service closes.
    auto second = connection->read_frame();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
}

// Twenty clients each send a stop and close before reading the answer. The service must keep
// serving and write nothing to standard error.
TEST_F(Connections, ClientsThatLeaveEarlyDoNotHurtTheService)
{
    for (int i = 0; i < 20; ++i) {
        auto connection = ServiceConnection::connect();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->send(frame(request_text(IpcCommand::StopVuzov))));
        connection->close();
    }
    expect_still_serving();
    EXPECT_EQ(m_service->standard_error(), "");
}

TEST_F(Connections, BurstOfConcurrentClientsAllAnswered)
{
    // Each of 200 threads sends GetVersion with its own id. A client counts as good only if its
    // answer succeeded and echoes that id, so crossed answers would show up. Each failure slot
    // holds a reason or the raw answer, and every slot must end up empty.
    constexpr int CLIENTS = 200;
    std::atomic<int> good { 0 };
    std::vector<std::string> failures(CLIENTS);
    {
        std::vector<std::thread> clients;
        for (int i = 0; i < CLIENTS; ++i) {
            clients.emplace_back([&, i] {
                auto id = "client-" + std::to_string(i);
                auto answer = test_support::exchange(request_text(IpcCommand::GetVersion, nullptr, std::nullopt, id));
                if (!answer || !*answer) {
                    // "closed" when the service ended the connection without a frame, otherwise
                    // the connection error's text.
                    failures[i] = answer ? "closed" : answer.error().full_text();
                    return;
                }
                auto response = service::ipc::read_response(**answer);
                if (response && response->success && response->id == id)
                    ++good;
                else
                    failures[i] = **answer;
            });
        }
        for (auto& client : clients)
            client.join();
    }
    EXPECT_EQ(good.load(), CLIENTS);
    for (auto const& failure : failures)
        EXPECT_EQ(failure, "");
}

TEST_F(Connections, IdleClientsDoNotDelayOthersAndAreClosedInTime)
{
    std::vector<ServiceConnection> idle;
    // Thirty connections stay idle. Odd-numbered ones first send three of the four length bytes,
    // so both a silent client and one stuck mid-header are covered.
    for (int i = 0; i < 30; ++i) {
        auto connection = ServiceConnection::connect();
        ASSERT_TRUE(connection);
        if (i % 2) {
            ASSERT_TRUE(connection->send(std::string("\0\0\0", 3)));
        }
        // Moved into the vector so each connection stays open until the loop below reads from it.
        idle.push_back(std::move(*connection));
    }
    // Answered while every idle connection still holds a handler.
    expect_still_serving();
    // Each idle connection is closed by the service without an answer once its time is up. The
    // wait is generous; the service's limit is 10 seconds from accept.
    for (auto& connection : idle) {
        auto answer = connection.read_frame(60s);
        ASSERT_TRUE(answer) << answer.error().full_text();
        EXPECT_FALSE(answer->has_value());
    }
}

}
