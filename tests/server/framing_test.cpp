#include "service/ipc/framing.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A frame far larger than a socket buffer, so the peer's behaviour decides how far it gets.
constexpr std::size_t LARGE = 4 << 20;

struct PartialWrite {
    char const* name;
    bool peer_closes;
    int os_error;
};

class WriteAll : public testing::TestWithParam<PartialWrite> { };

// A caller tells the frame's length from its body by the count of accepted bytes, so the count
// must be right also when the write fails part-way.
TEST_P(WriteAll, CountsWhatTheSocketTookWhenItFails)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    service::ipc::Stream stream(ends[1]);
    std::thread peer;
    std::size_t peer_read = 0;
    if (GetParam().peer_closes)
        peer = std::thread([&, client = ends[0]] {
            char chunk[1000];
            std::this_thread::sleep_for(100ms);
            ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
            peer_read = count > 0 ? static_cast<std::size_t>(count) : 0;
            ::close(client);
        });

    std::string bytes(LARGE, 'x');
    std::size_t sent = 0;
    auto written = stream.write_all(std::as_bytes(std::span(bytes)), std::chrono::steady_clock::now() + 500ms, sent);
    if (peer.joinable())
        peer.join();
    else
        ::close(ends[0]);

    ASSERT_FALSE(written);
    int code = written.error().os_error();
    if (GetParam().os_error == EPIPE)
        EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << written.error().full_text();
    else
        EXPECT_EQ(code, GetParam().os_error) << written.error().full_text();
    // Something went out, and the peer saw at least what it read, but not the whole frame.
    EXPECT_GT(sent, 0u);
    EXPECT_GE(sent, peer_read);
    EXPECT_LT(sent, LARGE);
}

INSTANTIATE_TEST_SUITE_P(Framing, WriteAll,
    testing::Values(PartialWrite { "PeerCloses", true, EPIPE }, PartialWrite { "PeerStopsReading", false, ETIMEDOUT }),
    [](auto const& info) { return std::string(info.param.name); });

}
