/*
 * Serves exactly one client on a Unix socket from a background thread. The constructor binds and
 * listens, then starts serve. serve accepts one connection, reads one length-prefixed request,
 * stores its body and acts on the FakeReply the Responder returns. received and the destructor
 * both join the thread first, so m_received is read only after serve has finished writing it. Each
 * wait is bounded by PATIENCE, so a client that never connects or never sends ends the thread
 * after about 20 seconds.
 */
#include "fake_service.h"

#include "base/socket_calls.h"
#include "base/system_calls.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <unistd.h>

namespace ctl_test {

namespace {

using namespace std::chrono_literals;
namespace sys = base::sys;

// Nothing a test does takes this long; a client that never comes must not hang the test.
constexpr auto PATIENCE = 20s;

// Returns false on timeout, on error, or when the peer closes before count bytes have arrived. The
// one deadline covers the whole read, not each piece of it.
bool read_exact(int fd, char* buffer, std::size_t count)
{
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (count > 0) {
        if (!sys::wait_readable(fd, deadline))
            return false;
        auto got = sys::recv_some(fd, std::as_writable_bytes(std::span(buffer, count)));
        if (!got || *got == 0)
            return false;
        buffer += *got;
        count -= *got;
    }
    return true;
}

// Gives up silently on timeout or on a send error. The test sees this only through what the client
// received.
void write_all(int fd, std::string const& bytes)
{
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    auto rest = std::as_bytes(std::span(bytes));
    while (!rest.empty()) {
        if (!sys::wait_writable(fd, deadline))
            return;
        auto sent = sys::send_some(fd, rest);
        if (!sent)
            return;
        rest = rest.subspan(*sent);
    }
}

}

// Puts the length in four bytes, most significant first. A 300-byte body gives 00 00 01 2C,
// followed by the body.
std::string frame(std::string const& body)
{
    auto length = static_cast<std::uint32_t>(body.size());
    std::string bytes { static_cast<char>(length >> 24), static_cast<char>(length >> 16),
        static_cast<char>(length >> 8), static_cast<char>(length) };
    return bytes + body;
}

FakeService::FakeService(std::string socket_path, Responder responder)
    : m_path(std::move(socket_path))
    , m_responder(std::move(responder))
{
    auto listener = sys::create_unix_stream_socket();
    if (!listener)
        throw std::runtime_error("cannot make the fake service's socket");
    m_listener = *listener;
    ::unlink(m_path.c_str());
    // bind fails on a path that already exists, which is why the unlink just before removes any
    // old socket file.
    if (!sys::bind_unix(m_listener, m_path) || !sys::listen_socket(m_listener, 4))
        throw std::runtime_error("cannot listen on " + m_path);
    // The thread captures this, so the object must not be moved. Copying is deleted, and the
    // destructor joins the thread before the members are destroyed.
    m_thread = std::thread([this] { serve(); });
}

FakeService::~FakeService()
{
    join();
    ::close(m_listener);
    ::unlink(m_path.c_str());
}

void FakeService::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::string const& FakeService::received()
{
    join();
    return m_received;
}

void FakeService::serve()
{
    if (!sys::wait_readable(m_listener, std::chrono::steady_clock::now() + PATIENCE))
        return;
    auto accepted = sys::accept_connection(m_listener);
    if (!accepted)
        return;
    int connection = *accepted;
    (void)sys::set_no_sigpipe(connection);
    unsigned char header[4];
    if (read_exact(connection, reinterpret_cast<char*>(header), 4)) {
        // Decoded big-endian as in frame, so 00 00 01 2C gives a length of 300.
        std::size_t length = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16)
            | (std::size_t(header[2]) << 8) | std::size_t(header[3]);
        std::string body(length, '\0');
        if (read_exact(connection, body.data(), length)) {
            // Stored before the responder runs, so received() shows the request even when the
            // reply is to close or hold.
            m_received = body;
            auto reply = m_responder(body);
            if (reply.action == FakeReply::Action::send) {
                write_all(connection, reply.bytes);
            } else if (reply.action == FakeReply::Action::hold) {
                std::byte byte[1];
                auto deadline = std::chrono::steady_clock::now() + PATIENCE;
                // hold reads and discards whatever the client sends until the client closes, an
                // error occurs, or PATIENCE runs out. close does nothing here and falls through to
                // closing at once.
                while (sys::wait_readable(connection, deadline)) {
                    auto got = sys::recv_some(connection, byte);
                    if (!got || *got == 0)
                        break;
                }
            }
        }
    }
    ::close(connection);
}

}
