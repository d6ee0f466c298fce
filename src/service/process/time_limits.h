// How long outside programs may run before they are killed, in one place. The system tools are
// expected to answer at once; the core's configuration test may have to read large files.
#pragma once

#include <chrono>
#include <string>

namespace service::process {

inline constexpr std::chrono::milliseconds TOOL_TIME_LIMIT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds CONFIG_TEST_TIME_LIMIT = std::chrono::seconds(120);

// The limits a core manager works with; tests shorten them.
struct TimeLimits {
    std::chrono::milliseconds config_test { CONFIG_TEST_TIME_LIMIT };
    std::chrono::milliseconds tool { TOOL_TIME_LIMIT };
};

// A limit in seconds for messages: "120 s", "1.5 s".
std::string describe_limit(std::chrono::milliseconds limit);

}
