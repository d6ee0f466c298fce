// Decides whether one exchange went as its plan expected. Stateless apart from the read-only key, so
// any number of load threads may call it at once.
#pragma once

#include "exchange.h"
#include "service/ipc/signing.h"

#include <optional>
#include <string>

namespace load {

// Empty when as expected, otherwise a short reason (used as a tally key, so it carries no ids).
// With `check_answers` false an answer only has to be a whole frame; with true its id must echo the
// request's, its signature must verify under `key`, and its success flag and error text must be the
// expected ones.
std::optional<std::string> judge_exchange(
    Plan const& plan, Exchange const& exchange, service::ipc::SigningKey const& key, bool check_answers);

}
