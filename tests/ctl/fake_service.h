// A stand-in for the service on a private socket path: it accepts one connection, reads one
// request frame and answers as the test tells it, so the client can be shown answers the real
// service never gives (forged, malformed, oversized, none at all).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace ctl_test {

struct FakeReply {
    enum class Action {
        // Write `bytes` as they are (a frame, or anything else), then close.
        send,
        // Close without writing anything.
        close,
        // Keep the connection open, writing nothing, until the client goes.
        hold,
    };
    Action action { Action::close };
    std::string bytes;
};

// 4-byte big-endian length, then the body.
std::string frame(std::string const& body);

class FakeService {
public:
    using Responder = std::function<FakeReply(std::string const& request_body)>;

    FakeService(std::string socket_path, Responder responder);
    // Waits for the one connection to be served (or for the accept to time out).
    ~FakeService();
    FakeService(FakeService const&) = delete;
    FakeService& operator=(FakeService const&) = delete;

    std::string const& path() const
    {
        return m_path;
    }
    // The request body read, once the connection has been served.
    std::string const& received();
    void join();

private:
    void serve();

    std::string m_path;
    Responder m_responder;
    int m_listener { -1 };
    std::string m_received;
    std::thread m_thread;
};

}
