/*
 * Drives the Unix-socket connection handler end to end over a socketpair: the handler runs
 * synchronously on an async thread at one end, while the test writes framed requests at the other
 * and reads back whatever arrives before the service closes. Broken framing must fail with a set
 * error message and no reply. A well-framed request, even one refused for its content, gets
 * exactly one length-prefixed response frame. Further cases cover a client that is gone before the
 * reply, and a request time limit that counts from the accept time given to the handler.
 */
#include "base/platform.h"
#include "base/system_calls.h"
#include "service/ipc/connection_handler.h"
#include "service/ipc/response_writer.h"
#include "service_client.h"
#include "test_key.h"

#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using service::ipc::IpcCommand;
using test_support::frame;

// A connected pair: the handler serves one end on its own thread, the test plays the client.
struct Served {
    // The test's end of the pair.
    int client { -1 };
    std::future<base::Result<>> result;

    // accepted_at goes to the handler as the moment of accept, so a test can start it with most of
    // its time limit already spent.
    explicit Served(std::chrono::steady_clock::time_point accepted_at = std::chrono::steady_clock::now())
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        client = ends[0];
        int server = ends[1];
        // std::launch::async forces a separate thread, so the handler's blocking reads run
        // alongside the test's sends.
        result = std::async(std::launch::async,
            [server, accepted_at] { return service::ipc::handle_unix_connection_sync(server, accepted_at); });
    }
    // Closing here, before the future member is destroyed, gives the handler end of file.
    // Otherwise the future's destructor, which waits for the handler, could hang on a test that
    // never half-closed.
    ~Served()
    {
        ::close(client);
    }

    void send(std::string const& bytes) const
    {
        ASSERT_EQ(
            ::send(client, bytes.data(), bytes.size(), base::platform::send_flags), static_cast<ssize_t>(bytes.size()));
    }
    // Half-closes only the writing side, so the handler reads end of file while the test can still
    // receive the reply.
    void finish_sending() const
    {
        ::shutdown(client, SHUT_WR);
    }

    // Waits up to 15 seconds; if that times out, get still blocks until the handler returns.
    base::Result<> outcome()
    {
        EXPECT_EQ(result.wait_for(15s), std::future_status::ready);
        return result.get();
    }

    // Everything the service sent until it closed its end.
    std::string received() const
    {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            pollfd entry { client, POLLIN, 0 };
            // Each wait for data is bounded at 15 seconds, so a service that never closes shows up
            // as the "<no close>" suffix instead of hanging the test.
            if (::poll(&entry, 1, 15'000) != 1)
                return bytes + "<no close>";
            ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
            // Zero means the service closed its end; an error also ends the loop with what arrived
            // so far.
            if (count <= 0)
                return bytes;
            bytes.append(chunk, count);
        }
    }
};

// One broken input: the bytes sent, whether the client then half-closes, and the error message the
// handler must fail with.
struct Refusal {
    char const* name;
    std::string sent;
    bool close_after_sending;
    char const* context;
};

class RefusedConnection : public testing::TestWithParam<Refusal> { };

// Each refusal must both fail with the expected message and send nothing back.
TEST_P(RefusedConnection, ClosesWithoutAnswering)
{
    Served served;
    served.send(GetParam().sent);
    if (GetParam().close_after_sending)
        served.finish_sending();
    auto outcome = served.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), GetParam().context) << outcome.error().full_text();
    EXPECT_EQ(served.received(), "");
}

// Valid on its own; appending " x" makes the body unparseable.
std::string const VALID_BODY = R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":""})";

// HalfALength and ShortBody need the half-close so the handler meets end of file instead of
// waiting. The two oversized lengths are refused from the length alone. 0x00100001 is one byte
// over 1 MiB, which the next test checks from the other side.
INSTANTIATE_TEST_SUITE_P(Framing, RefusedConnection,
    testing::Values(Refusal { "EmptyBody", frame(""), false, "无法解析IPC请求" },
        Refusal { "TrailingGarbage", frame(VALID_BODY + " x"), false, "无法解析IPC请求" },
        Refusal { "NotJson", frame("hello"), false, "无法解析IPC请求" },
        Refusal { "HalfALength", std::string("\0\0", 2), true, "读取请求长度失败" },
        Refusal { "ShortBody", frame(VALID_BODY).substr(0, 20), true, "读取请求内容失败" },
        Refusal { "OversizedLength", std::string("\x00\x10\x00\x01", 4), false, "读取请求内容失败" },
        Refusal { "LargestLength", std::string("\xff\xff\xff\xff", 4), false, "读取请求内容失败" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ConnectionHandler, ExactlyTheLimitIsStillRead)
{
    // 1 MiB announced: the handler waits for the body instead of refusing it.
    Served served;
    // A two-byte body under a full 1 MiB length: the read fails at end of file, not on size, which
    // the error text's "end of file" confirms.
    served.send(std::string("\x00\x10\x00\x00", 4) + "{}");
    served.finish_sending();
    auto outcome = served.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "读取请求内容失败");
    EXPECT_NE(outcome.error().full_text().find("end of file"), std::string::npos) << outcome.error().full_text();
}

TEST(ConnectionHandler, AnswersOneRequestWithOneFrameAndCloses)
{
    Served served;
    // Stamped with the real clock so it passes the handler's freshness check.
    auto request = server_test::signed_request(IpcCommand::GetVersion, nullptr, base::sys::unix_seconds_now());
    // Whitespace around the body is allowed; bytes after the frame are never read.
    served.send(frame(" " + service::ipc::write_request(request) + "\n\t") + frame("second request"));
    auto outcome = served.outcome();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    std::string bytes = served.received();
    ASSERT_GE(bytes.size(), 4u);
    // The first four bytes are a big-endian length that must equal exactly the rest of what
    // arrived, proving the reply is a single frame.
    std::uint32_t length = static_cast<unsigned char>(bytes[0]) << 24 | static_cast<unsigned char>(bytes[1]) << 16
        | static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
    ASSERT_EQ(length, bytes.size() - 4);
    auto response = service::ipc::read_response(std::string_view(bytes).substr(4));
    ASSERT_TRUE(response) << response.error().full_text();
    EXPECT_TRUE(response->success);
    // signed_request's default id is "42", and the response echoes it.
    EXPECT_EQ(response->id, "42");
    EXPECT_TRUE(service::ipc::verify_response(server_test::test_key(), *response));
}

TEST(ConnectionHandler, RefusalsAreAnsweredNotDropped)
{
    Served served;
    // Timestamp 5 is far outside the freshness window, yet the handler still succeeds: the refusal
    // travels as an answer.
    auto request = server_test::signed_request(IpcCommand::GetVersion, nullptr, 5);
    served.send(frame(service::ipc::write_request(request)));
    ASSERT_TRUE(served.outcome());
    std::string bytes = served.received();
    ASSERT_GE(bytes.size(), 4u);
    auto response = service::ipc::read_response(std::string_view(bytes).substr(4));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error, "请求时间戳无效或过期");
    // The Chinese text is counted in bytes, three to a character.
    EXPECT_EQ(bytes.size() - 4, service::ipc::write_response(*response).size());
}

TEST(ConnectionHandler, ClientThatLeftBeforeTheAnswerFailsTheWrite)
{
    // The client is gone before the handler starts, so its request is still there to read but
    // nobody is left to take the answer, whatever the threads' timing.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    auto request = server_test::signed_request(IpcCommand::GetVersion, nullptr, base::sys::unix_seconds_now());
    auto bytes = frame(service::ipc::write_request(request));
    ASSERT_EQ(::send(ends[0], bytes.data(), bytes.size(), base::platform::send_flags),
        static_cast<ssize_t>(bytes.size()));
    ::close(ends[0]);
    // Called on the test's own thread with the peer already closed. Reading the buffered request
    // succeeds, so the failure comes when writing the length prefix.
    auto outcome = service::ipc::handle_unix_connection_sync(ends[1], std::chrono::steady_clock::now());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "写入响应长度失败");
}

TEST(ConnectionHandler, RequestTimeLimitCountsFromAccept)
{
    // Accepted nearly the whole limit ago: a client that sends half a length is cut off soon.
    Served served(std::chrono::steady_clock::now() - service::ipc::REQUEST_TIME_LIMIT + 300ms);
    served.send(std::string("\0\0", 2));
    auto outcome = served.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "读取请求长度失败");
    EXPECT_EQ(outcome.error().os_error(), ETIMEDOUT);
    EXPECT_EQ(served.received(), "");
}

}
