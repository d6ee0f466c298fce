// The verdict on the core's configuration test, read from what the test printed. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace service::core {

// Every line of the output (standard output first, then standard error) that contains "fata" or
// "error" and has a "msg=" yields "[broken] " and the message after the first "msg=", trimmed and
// without quote characters. The entries are joined with "\n"; an empty result means the test
// passed. Invalid UTF-8 is replaced, never refused.
std::string config_test_errors(std::string_view out, std::string_view err);

}
