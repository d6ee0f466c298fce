/*
 * Checks the latency histogram against exact sorted ranks and against merging, then fixes the
 * verdict judge_exchange gives for each kind of exchange. The free helper unanswered builds an
 * exchange from an outcome, an OS error and a raw body. The fixture's answered builds a real
 * signed response body around it, using either the fixture key or another one. Each Judge case
 * pairs a plan with such an exchange and the verdict text expected back, where an empty verdict
 * means as expected.
 */
#include "judge.h"
#include "latency_histogram.h"

#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Percentiles must agree with an exact sort to within the histogram's bucket width (1/64).
TEST(LatencyHistogram, PercentilesTrackExactRanks)
{
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> spread(7.0, 1.5); // around 1 ms, with a long tail
    std::vector<std::uint64_t> values;
    load::LatencyHistogram histogram;
    for (int i = 0; i < 100000; ++i) {
        auto value = static_cast<std::uint64_t>(spread(random));
        values.push_back(value);
        histogram.record(value);
    }
    std::ranges::sort(values);
    for (double fraction : { 0.0, 0.5, 0.9, 0.99, 0.999, 1.0 }) {
        // Nearest rank, at least 1: with 100000 values, fraction 0.5 gives rank 50000
        // (values[49999]), and fraction 0.0 gives rank 1, the minimum.
        auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(fraction * values.size())));
        auto exact = static_cast<double>(values[rank - 1]);
        auto reported = static_cast<double>(histogram.percentile(fraction));
        EXPECT_GE(reported, exact) << fraction;
        // The reported value may round up by at most one bucket width of 1/64 of the exact value;
        // the extra 1 leaves room for small integer values.
        EXPECT_LE(reported, exact * (1.0 + 1.0 / 64.0) + 1.0) << fraction;
    }
    EXPECT_EQ(histogram.max(), values.back());
    EXPECT_EQ(histogram.min(), values.front());
    EXPECT_EQ(histogram.count(), values.size());
}

TEST(LatencyHistogram, MergeEqualsRecordingTogether)
{
    load::LatencyHistogram left, right, both;
    // Both extremes, 0 and the largest uint64, are included. Odd values go to left and even ones
    // to right, so 3, 65, 123456789 and ~0 start in left.
    for (std::uint64_t value : { 0ull, 3ull, 64ull, 65ull, 1000ull, 123456789ull, ~0ull }) {
        (value % 2 ? left : right).record(value);
        both.record(value);
    }
    left.merge(right);
    for (double fraction : { 0.1, 0.5, 0.8, 1.0 })
        EXPECT_EQ(left.percentile(fraction), both.percentile(fraction));
    EXPECT_EQ(left.max(), ~0ull);
    // An empty histogram reports 0 instead of failing.
    EXPECT_EQ(load::LatencyHistogram().percentile(0.5), 0u);
}

// The body is passed through unparsed, so an Answered outcome with text that is not a response can
// be judged.
load::Exchange unanswered(load::Outcome outcome, int os_error = 0, std::string body = {})
{
    load::Exchange exchange;
    exchange.outcome = outcome;
    exchange.os_error = os_error;
    exchange.body = std::move(body);
    return exchange;
}

// The judge decides what the soak counts as a fault, so each verdict is pinned here.
class Judge : public ::testing::Test {
protected:
    service::ipc::SigningKey key = service::ipc::SigningKey::derive("judge test key");

    // The signature covers the text append_response produces for the response with an empty third
    // argument. Passing another signer yields a well-formed response that must not verify under
    // the fixture key.
    load::Exchange answered(std::string id, bool success, std::optional<std::string> error,
        service::ipc::SigningKey const* signer = nullptr)
    {
        service::ipc::IpcResponse response { std::move(id), success, std::nullopt, std::move(error), {} };
        std::string signing_text;
        service::ipc::append_response(signing_text, response, "");
        response.signature = (signer ? *signer : key).sign(signing_text);
        return unanswered(load::Outcome::Answered, 0, service::ipc::write_response(response));
    }
};

TEST_F(Judge, Answers)
{
    load::Plan refused;
    refused.id = "r1";
    refused.want_success = false;
    refused.want_error = "请求签名验证失败";
    load::Plan valid;
    valid.id = "v1";
    auto other_key = service::ipc::SigningKey::derive("another key");

    struct Case {
        char const* name;
        // Held by reference: refused and valid outlive the cases vector in this test.
        load::Plan const& plan;
        load::Exchange exchange;
        // When false, judge_exchange is told not to check the answer, so a wrong id, a failure and
        // another key's signature all pass (see "unchecked answer").
        bool check;
        std::optional<std::string> verdict;
    };
    std::vector<Case> const cases {
        { "refusal as expected", refused, answered("r1", false, "请求签名验证失败"), true, std::nullopt },
        { "other refusal text", refused, answered("r1", false, "请求时间戳无效或过期"), true,
            "wrong refusal text: 请求时间戳无效或过期" },
        { "accepted instead", refused, answered("r1", true, std::nullopt), true,
            "accepted although it must be refused" },
        { "success", valid, answered("v1", true, std::nullopt), true, std::nullopt },
        { "wrong id", valid, answered("v2", true, std::nullopt), true, "wrong id in response" },
        { "signed with another key", valid, answered("v1", true, std::nullopt, &other_key), true,
            "response signature does not verify" },
        { "unchecked answer", valid, answered("v2", false, "x", &other_key), false, std::nullopt },
        { "garbage", valid, unanswered(load::Outcome::Answered, 0, "not json"), true, "unreadable response: " },
        { "no answer", valid, unanswered(load::Outcome::SilentClose), true, "closed without response" },
    };
    for (auto const& c : cases) {
        auto verdict = load::judge_exchange(c.plan, c.exchange, key, c.check);
        // A verdict ending in ": " is only a prefix, because the rest of the message comes from
        // the parser and is not pinned.
        if (c.verdict && c.verdict->ends_with(": ")) {
            ASSERT_TRUE(verdict) << c.name;
            EXPECT_TRUE(verdict->starts_with(*c.verdict)) << c.name << ": " << *verdict;
        } else {
            EXPECT_EQ(verdict, c.verdict) << c.name;
        }
    }
}

// For a plan expecting a silent close, a close or a send failing with EPIPE passes, while an
// answer or a timeout fails. Expect::Anything accepts a timeout but still rejects a refused
// connection.
TEST_F(Judge, RefusedFramesMustCloseSilently)
{
    load::Plan plan;
    plan.expect = load::Expect::SilentClose;
    EXPECT_EQ(load::judge_exchange(plan, unanswered(load::Outcome::SilentClose), key, true), std::nullopt);
    EXPECT_EQ(load::judge_exchange(plan, unanswered(load::Outcome::SendFailed, EPIPE), key, true), std::nullopt);
    EXPECT_EQ(
        load::judge_exchange(plan, answered("x", false, "y"), key, true), "answered a frame that must be refused");
    EXPECT_EQ(load::judge_exchange(plan, unanswered(load::Outcome::TimedOut), key, true), "not closed in time");

    plan.expect = load::Expect::Anything;
    EXPECT_EQ(load::judge_exchange(plan, unanswered(load::Outcome::TimedOut), key, true), std::nullopt);
    EXPECT_NE(
        load::judge_exchange(plan, unanswered(load::Outcome::ConnectFailed, ECONNREFUSED), key, true), std::nullopt);
}

}
