/*
 * Decides whether one exchange met its plan and returns a reason text on failure, nothing on
 * success. judge_exchange picks one check by the plan's Expect: an answer must be a whole frame
 * and, when answers are checked, must parse, echo the id, verify under the key and carry the
 * expected success flag and error text; a silent close also accepts a send broken by EPIPE or
 * ECONNRESET; Anything only requires that the connect succeeded.
 */
#include "judge.h"

#include "service/ipc/response_writer.h"

#include <cerrno>

namespace load {

namespace {

std::string describe(Exchange const& exchange)
{
    // The reason joins the outcome name with the OS error text when there is one, as in "connect
    // failed: " followed by the text for that error number.
    std::string text = outcome_name(exchange.outcome);
    if (exchange.os_error != 0)
        text += ": " + base::os_error_text(exchange.os_error);
    return text;
}

std::optional<std::string> judge_answer(
    Plan const& plan, Exchange const& exchange, service::ipc::SigningKey const& key, bool check_answers)
{
    // Every other outcome fails here, a silent close included, with the outcome as the reason.
    if (exchange.outcome != Outcome::Answered)
        return describe(exchange);
    if (!check_answers)
        return std::nullopt;
    auto response = service::ipc::read_response(exchange.body);
    if (!response)
        return "unreadable response: " + response.error().message();
    // The id is compared before the signature, so a response for another request is reported as a
    // wrong id even if its signature verifies.
    if (response->id != plan.id)
        return "wrong id in response";
    if (!service::ipc::verify_response(key, *response))
        return "response signature does not verify";
    // A success flag that differs is reported as refused, with the server's error text, when
    // success was wanted, and as wrongly accepted otherwise.
    if (response->success != plan.want_success) {
        if (plan.want_success)
            return "refused: " + response->error.value_or("(no error text)");
        return "accepted although it must be refused";
    }
    // Only for plans that expect a refusal; a response with no error text differs from any
    // want_error, even an empty one.
    if (!plan.want_success && response->error != plan.want_error)
        return "wrong refusal text: " + response->error.value_or("(none)");
    return std::nullopt;
}

std::optional<std::string> judge_silent_close(Exchange const& exchange)
{
    switch (exchange.outcome) {
    case Outcome::SilentClose:
        return std::nullopt;
    case Outcome::SendFailed:
        // The server refused and closed before the client had sent everything.
        if (exchange.os_error == EPIPE || exchange.os_error == ECONNRESET)
            return std::nullopt;
        return describe(exchange);
    case Outcome::Answered:
        return "answered a frame that must be refused";
    case Outcome::TimedOut:
        return "not closed in time";
    default:
        return describe(exchange);
    }
}

}

std::optional<std::string> judge_exchange(
    Plan const& plan, Exchange const& exchange, service::ipc::SigningKey const& key, bool check_answers)
{
    switch (plan.expect) {
    case Expect::Answer:
        return judge_answer(plan, exchange, key, check_answers);
    case Expect::SilentClose:
        return judge_silent_close(exchange);
    case Expect::Anything:
        // Whatever the server does with it, it must at least have been reachable.
        if (exchange.outcome == Outcome::ConnectFailed)
            return describe(exchange);
        return std::nullopt;
    }
    // Reached only for a value outside the three Expect enumerators.
    return "unknown expectation";
}

}
