// Properties the readers must keep on any input, shared by the fuzz harnesses and by the test that
// replays the seed corpus and every input a fuzzer ever found. A broken property aborts.
#pragma once

#include <string_view>

namespace fuzz {

// Reads the bytes as a request frame body. Whatever is accepted writes a canonical text that reads back to
// the same request and writes back to the same bytes; its payload does the same on its own.
void check_request_properties(std::string_view bytes);

// Reads the bytes as a JSON value and that value as start arguments. An accepted value writes a canonical text
// that reads back to the same value; accepted start arguments convert to a value that reads back to them.
void check_start_body_properties(std::string_view bytes);

}
