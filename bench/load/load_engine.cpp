/*
 * Runs the load. run_load splits the clients over threads, each LoadThread drives its share as
 * slots through a non-blocking state machine on its own Poller, and the tallies are merged after
 * every thread has joined. A slot takes a plan from its thread's PlanSource, connects, sends the
 * plan's bytes, then reads one length-prefixed response frame or ends early as the plan says;
 * finish() judges, records and requeues it. StopControl is the one object shared across threads
 * and decides, by time or request count, when no plan may start. A periodic scan retries busy or
 * failed connects after a short rest and times out slots past their deadline.
 */
#include "load_engine.h"

#include "client_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace load {

namespace {

using Clock = std::chrono::steady_clock;

// Responses larger than this are not frames of this protocol.
constexpr std::size_t MAX_RESPONSE_BYTES = 1u << 20;
// A busy slot waits this long before a fresh socket tries again, and the poll wait shrinks to it
// while any retry is pending.
constexpr auto BUSY_RETRY_DELAY = std::chrono::milliseconds(1);
// Deadlines are checked this often, so a timeout can be noticed up to this much late.
constexpr auto DEADLINE_SCAN_INTERVAL = std::chrono::milliseconds(10);
// After a failed connect a client rests this long, so an absent server is not hammered.
constexpr auto CONNECT_FAILURE_REST = std::chrono::milliseconds(10);

// Shared by all load threads; once it has stopped, every later try_start from any thread is
// refused.
class StopControl {
public:
    StopControl(RunLimits const& limits, Clock::time_point start)
        : m_limit(limits.requests)
        , m_end(start + std::chrono::duration_cast<Clock::duration>(limits.duration))
    {
    }

    bool try_start(Clock::time_point now)
    {
        if (m_stopped.load(std::memory_order_relaxed))
            return false;
        // The counter is advanced only while a limit exists and time remains; with a limit of 100,
        // prior counts 0 to 99 start and the next attempt stops the run.
        if (now >= m_end || (m_limit && m_started.fetch_add(1, std::memory_order_relaxed) >= *m_limit)) {
            m_stopped.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

private:
    std::optional<std::uint64_t> m_limit;
    Clock::time_point m_end;
    std::atomic<std::uint64_t> m_started { 0 };
    std::atomic<bool> m_stopped { false };
};

// Done is idle, either queued to start or stopped for good; Resting follows a failed connect,
// RetryConnect a busy listener.
enum class SlotState { Done, Resting, RetryConnect, Connecting, Sending, Reading };

// One simulated client. fd is -1 whenever no socket is open; received holds the raw bytes, length
// header included, until the frame is whole.
struct Slot {
    SlotState state { SlotState::Done };
    int fd { -1 };
    Plan plan;
    std::size_t sent { 0 };
    std::string received;
    Clock::time_point started;
    Clock::time_point deadline;
    Clock::time_point retry_at;
};

// Drives one thread's slots; its slots, poller and tally are used by that thread alone, while the
// judge and StopControl are shared with the other threads.
class LoadThread {
public:
    LoadThread(std::string const& socket_path, std::size_t clients, PlanSource& source, Judge const& judge,
        StopControl& control, calls::Poller poller)
        : m_socket_path(socket_path)
        , m_slots(clients)
        , m_source(source)
        , m_judge(judge)
        , m_control(control)
        , m_poller(std::move(poller))
    {
    }

    base::Result<> run()
    {
        // Every slot is queued for its first start.
        for (auto& slot : m_slots)
            m_restart.push_back(&slot);
        auto next_scan = Clock::now() + DEADLINE_SCAN_INTERVAL;
        for (;;) {
            // Finished slots start their next plan here, not from inside finish(), so that a run of
            // instant failures cannot nest calls.
            auto now = Clock::now();
            // Taking the queue by swap means slots that finish during these starts land in a fresh
            // m_restart, handled in the next round.
            std::vector<Slot*> restart;
            restart.swap(m_restart);
            for (auto* slot : restart)
                start(*slot, now);
            // The run ends once StopControl has refused new starts and no exchange is in flight,
            // queued or waiting to retry.
            if (m_active == 0 && m_restart.empty() && m_retrying == 0)
                return {};
            // No wait while slots are queued, a short one while retries are pending, otherwise the
            // scan interval.
            auto wait = !m_restart.empty() ? std::chrono::milliseconds(0)
                : m_retrying > 0           ? BUSY_RETRY_DELAY
                                           : DEADLINE_SCAN_INTERVAL;
            auto ready = m_poller.wait(wait);
            if (!ready)
                return std::unexpected(ready.error().context("waiting for sockets"));
            now = Clock::now();
            for (auto const& event : *ready) {
                // The tag is the slot address given to watch; m_slots is sized once in the
                // constructor, so these addresses stay valid.
                auto& slot = *static_cast<Slot*>(event.tag);
                // Events for slots in any other state are dropped, such as a slot already finished
                // earlier in the same batch.
                if (slot.state == SlotState::Connecting)
                    connected(slot, now);
                else if (slot.state == SlotState::Sending)
                    send(slot, now);
                else if (slot.state == SlotState::Reading)
                    receive(slot, now);
            }
            // While retries are pending the scan runs every round, so retry times are kept to
            // within about BUSY_RETRY_DELAY.
            if (m_retrying > 0 || now >= next_scan) {
                scan(now);
                next_scan = now + DEADLINE_SCAN_INTERVAL;
            }
        }
    }

    Tally const& tally() const
    {
        return m_tally;
    }

private:
    void start(Slot& slot, Clock::time_point now)
    {
        // A refused slot is marked Done but not queued, so it takes no further part in the run.
        if (!m_control.try_start(now)) {
            slot.state = SlotState::Done;
            return;
        }
        // m_active counts plans from here until finish(), which decrements it.
        ++m_active;
        slot.plan = m_source.next();
        slot.sent = 0;
        slot.received.clear();
        slot.started = now;
        // One deadline covers connecting, busy retries, sending and reading together.
        slot.deadline = now + slot.plan.deadline;
        connect(slot, now);
    }

    void connect(Slot& slot, Clock::time_point now)
    {
        auto fd = calls::open_stream_socket();
        if (!fd)
            return finish(slot, Outcome::ConnectFailed, fd.error().os_error(), now);
        slot.fd = *fd;
        auto state = calls::connect_unix(slot.fd, m_socket_path);
        if (!state)
            return finish(slot, Outcome::ConnectFailed, state.error().os_error(), now);
        switch (*state) {
        case calls::ConnectState::Connected:
            slot.state = SlotState::Sending;
            // An immediate connect goes straight to sending in the same call.
            return send(slot, now);
        case calls::ConnectState::InProgress:
            slot.state = SlotState::Connecting;
            // The poller reports writability when the pending connect completes, and connected()
            // then reads its result.
            return watch(slot, calls::Poller::WRITABLE, now);
        case calls::ConnectState::Busy:
            // The listener's backlog is full; a fresh socket tries again in a moment.
            close(slot);
            ++m_tally.connect_retries;
            ++m_retrying;
            slot.state = SlotState::RetryConnect;
            slot.retry_at = now + BUSY_RETRY_DELAY;
            return;
        }
    }

    void connected(Slot& slot, Clock::time_point now)
    {
        // After writability, the socket's pending error says whether the non-blocking connect
        // succeeded.
        if (auto status = calls::pending_error(slot.fd); !status)
            return finish(slot, Outcome::ConnectFailed, status.error().os_error(), now);
        slot.state = SlotState::Sending;
        send(slot, now);
    }

    void send(Slot& slot, Clock::time_point now)
    {
        auto const& bytes = slot.plan.bytes;
        // Sending resumes from slot.sent each time the socket becomes writable, until every byte
        // of the plan is gone.
        while (slot.sent < bytes.size()) {
            auto count = calls::send_some(slot.fd, std::span(bytes).subspan(slot.sent));
            if (!count)
                return finish(slot, Outcome::SendFailed, count.error().os_error(), now);
            // An empty optional means it would block, so the slot waits for writability.
            if (!*count)
                return watch(slot, calls::Poller::WRITABLE, now);
            slot.sent += **count;
        }
        switch (slot.plan.after) {
        case After::Vanish:
            return finish(slot, Outcome::Vanished, 0, now);
        case After::HalfCloseThenRead:
            // Shutting down writing lets the server see end of stream right after the frame.
            calls::shutdown_write(slot.fd);
            break;
        case After::Read:
            break;
        }
        slot.state = SlotState::Reading;
        // Reading starts at once, since a response may already be waiting.
        receive(slot, now);
    }

    void receive(Slot& slot, Clock::time_point now)
    {
        std::array<char, 4096> chunk;
        for (;;) {
            auto count = calls::receive_some(slot.fd, chunk);
            if (!count) {
                int code = count.error().os_error();
                // A reset before any byte is the server closing on us, the same as end of stream.
                if (code == ECONNRESET && slot.received.empty())
                    return finish(slot, Outcome::SilentClose, code, now);
                // Any other receive error, or a reset after part of a response, ends as a receive
                // failure.
                return finish(slot, Outcome::ReceiveFailed, code, now);
            }
            if (!*count)
                return watch(slot, calls::Poller::READABLE, now);
            // End of stream with nothing read is a silent close; with some bytes read the response
            // was cut short.
            if (**count == 0)
                return finish(slot, slot.received.empty() ? Outcome::SilentClose : Outcome::ClosedMidResponse, 0, now);
            slot.received.append(chunk.data(), **count);
            if (slot.received.size() < 4)
                continue;
            auto const* head = reinterpret_cast<unsigned char const*>(slot.received.data());
            // The length is a four-byte big-endian prefix; header bytes 00 00 01 2C give 300, so
            // the frame is whole once 304 bytes have arrived.
            std::size_t length = (std::size_t { head[0] } << 24) | (std::size_t { head[1] } << 16)
                | (std::size_t { head[2] } << 8) | std::size_t { head[3] };
            // Checked as soon as the header arrives, before any more of an oversized body is
            // buffered.
            if (length > MAX_RESPONSE_BYTES)
                return finish(slot, Outcome::OversizedResponse, 0, now);
            if (slot.received.size() >= 4 + length) {
                // Strips the header and drops any bytes past the frame, leaving only the body for
                // the judge.
                slot.received.erase(0, 4);
                slot.received.resize(length);
                return finish(slot, Outcome::Answered, 0, now);
            }
        }
    }

    void watch(Slot& slot, unsigned interest, Clock::time_point now)
    {
        // A failed watch ends the exchange as a receive failure, whatever state the slot was in.
        if (auto watched = m_poller.watch(slot.fd, interest, &slot); !watched)
            finish(slot, Outcome::ReceiveFailed, watched.error().os_error(), now);
    }

    void close(Slot& slot)
    {
        if (slot.fd < 0)
            return;
        // The poller forgets the descriptor before it is closed, so the poll(2) fallback never
        // polls a number the system may reuse.
        m_poller.before_close(slot.fd);
        calls::close_socket(slot.fd);
        slot.fd = -1;
    }

    void finish(Slot& slot, Outcome outcome, int os_error, Clock::time_point now)
    {
        close(slot);
        Exchange exchange;
        exchange.outcome = outcome;
        exchange.os_error = os_error;
        // Elapsed time runs from the start of the plan, so it includes connect retries and time
        // spent waiting.
        exchange.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - slot.started);
        if (outcome == Outcome::Answered)
            exchange.body = std::move(slot.received);
        auto& kind = m_tally.kinds[slot.plan.kind];
        ++kind.sent;
        // A reason from the judge counts as a failure under that reason; only exchanges that went
        // as expected add to the latency histogram.
        if (auto failure = m_judge(slot.plan, exchange)) {
            ++kind.failures[*failure];
        } else {
            ++kind.as_expected;
            kind.latency.record(static_cast<std::uint64_t>(exchange.elapsed.count()));
        }
        // The source is told of each finished plan, whatever its outcome, before the slot can take
        // a new one.
        m_source.finished(slot.plan);
        --m_active;
        // A failed connect rests the slot before its next plan; every other outcome queues it to
        // start again at once.
        if (outcome == Outcome::ConnectFailed) {
            slot.state = SlotState::Resting;
            slot.retry_at = now + CONNECT_FAILURE_REST;
            ++m_retrying;
            return;
        }
        slot.state = SlotState::Done;
        m_restart.push_back(&slot);
    }

    void scan(Clock::time_point now)
    {
        for (auto& slot : m_slots) {
            if (slot.state == SlotState::Done)
                continue;
            // Once its rest is over, a resting slot is queued to start a fresh plan.
            if (slot.state == SlotState::Resting) {
                if (now >= slot.retry_at) {
                    --m_retrying;
                    slot.state = SlotState::Done;
                    m_restart.push_back(&slot);
                }
                continue;
            }
            if (slot.state == SlotState::RetryConnect) {
                if (now < slot.retry_at)
                    continue;
                --m_retrying;
                // A busy retry due after the deadline ends as a failed connect with EAGAIN, which
                // in turn rests the slot.
                if (now >= slot.deadline) {
                    finish(slot, Outcome::ConnectFailed, EAGAIN, now);
                    continue;
                }
                connect(slot, now);
                continue;
            }
            // Any slot still connecting, sending or reading past its deadline times out, and
            // finish() closes its socket.
            if (now >= slot.deadline)
                finish(slot, Outcome::TimedOut, 0, now);
        }
    }

    // A reference to the caller's path, valid because run_load's argument outlives every thread it
    // joins.
    std::string const& m_socket_path;
    std::vector<Slot> m_slots;
    PlanSource& m_source;
    Judge const& m_judge;
    StopControl& m_control;
    calls::Poller m_poller;
    Tally m_tally;
    std::vector<Slot*> m_restart;
    std::size_t m_active { 0 };
    std::size_t m_retrying { 0 };
};

}

base::Result<RunResult> run_load(
    std::string const& socket_path, RunLimits const& limits, SourceFactory const& sources, Judge const& judge)
{
    // Threads are clamped between 1 and the client count; 8 threads for 3 clients gives 3 threads.
    std::size_t threads = std::clamp<std::size_t>(limits.threads, 1, std::max<std::size_t>(limits.clients, 1));
    auto start = Clock::now();
    StopControl control(limits, start);

    std::vector<std::unique_ptr<PlanSource>> thread_sources;
    std::vector<std::unique_ptr<LoadThread>> loads;
    for (std::size_t i = 0; i < threads; ++i) {
        auto poller = calls::Poller::create();
        if (!poller)
            return std::unexpected(poller.error().context("creating the poller"));
        // Clients are spread evenly with the remainder going to the first threads; 10 clients over
        // 3 threads gives 4, 3 and 3.
        std::size_t clients = limits.clients / threads + (i < limits.clients % threads ? 1 : 0);
        thread_sources.push_back(sources(i));
        loads.push_back(std::make_unique<LoadThread>(
            socket_path, clients, *thread_sources.back(), judge, control, std::move(*poller)));
    }

    std::mutex failure_lock;
    // Only one thread error is kept; when several threads fail, the last to store its error wins.
    std::optional<base::Error> failure;
    {
        std::vector<std::thread> running;
        for (auto& load : loads) {
            // Each thread gets the raw LoadThread pointer; loads owns the objects and outlives the
            // threads, which are all joined in this block.
            running.emplace_back([&, thread = load.get()] {
                if (auto ran = thread->run(); !ran) {
                    std::lock_guard guard(failure_lock);
                    failure = ran.error();
                }
            });
        }
        // All threads are joined before the failure or any tally is read, so no further locking is
        // needed.
        for (auto& thread : running)
            thread.join();
    }
    if (failure)
        return std::unexpected(*failure);

    RunResult result;
    // Elapsed covers the whole run from before thread creation until after the last join.
    result.elapsed = Clock::now() - start;
    for (auto const& load : loads)
        result.tally.merge(load->tally());
    return result;
}

}
