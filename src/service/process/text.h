// Text helpers for the output of outside programs: lossy UTF-8 decoding, Unicode white-space
// trimming and line splitting. No state, no locks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service::process {

// Valid UTF-8 is copied as it is; each maximal invalid subsequence becomes one U+FFFD, the way
// lossy decoders replace them.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space (the White_Space property) at either end.
std::string_view trim_whitespace(std::string_view text);

// Lines split at "\n"; a "\r" just before a "\n" is dropped; a final "\n" ends the last line
// rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

}
