// Reads the process ids that "pgrep" printed. Pure function.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace service::core {

// One id per line, in output order. A line is read after trimming white space: an optional "+"
// and one or more digits with a value that fits 32 bits. Any other line is skipped.
std::vector<std::uint32_t> parse_process_ids(std::string_view output);

}
