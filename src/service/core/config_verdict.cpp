/*
 * Turns what the configuration test printed into error messages: config_test_errors joins both
 * output streams, keeps each line that looks like an error and carries a message, and message_of
 * cuts the message out of that line.
 */
#include "service/core/config_verdict.h"

#include "service/process/text.h"

#include <algorithm>

namespace service::core {

namespace {

// Called only with a line that contains "msg=". The message is everything after its first
// occurrence, so `level=error msg="bad port"` gives `bad port`.
std::string message_of(std::string_view line)
{
    constexpr std::string_view MARKER = "msg=";
    auto at = line.find(MARKER);
    std::string message(process::trim_whitespace(line.substr(at + MARKER.size())));
    // Trimmed first, so white space inside the quotes stays.
    std::erase(message, '\'');
    std::erase(message, '"');
    return message;
}

}

std::string config_test_errors(std::string_view out, std::string_view err)
{
    std::string combined = process::decode_utf8_lossy(out);
    if (!err.empty()) {
        // The newline goes in only between two non-empty parts, so no blank line is added at the
        // join.
        if (!combined.empty())
            combined += '\n';
        combined += process::decode_utf8_lossy(err);
    }

    std::string errors;
    for (auto line : process::split_lines(combined)) {
        bool is_error = line.find("fata") != std::string_view::npos || line.find("error") != std::string_view::npos;
        if (!is_error || line.find("msg=") == std::string_view::npos)
            continue;
        if (!errors.empty())
            errors += '\n';
        errors += "[broken] " + message_of(line);
    }
    return errors;
}

}
