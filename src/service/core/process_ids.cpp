/*
 * Turns a process listing into numeric ids: read_id accepts or rejects one trimmed line, and
 * parse_process_ids keeps each accepted value in output order.
 */
#include "service/core/process_ids.h"

#include "service/process/text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace service::core {

namespace {

std::optional<std::uint32_t> read_id(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Checked before parsing because from_chars alone would stop at the first non-digit and accept
    // a prefix. "+42" gives 42, while "-1" and "4 2" are skipped.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value above 4294967295 reports out of range, so that line is skipped too.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

std::vector<std::uint32_t> parse_process_ids(std::string_view output)
{
    std::string text = process::decode_utf8_lossy(output);
    std::vector<std::uint32_t> ids;
    for (auto line : process::split_lines(text)) {
        if (auto id = read_id(process::trim_whitespace(line)))
            ids.push_back(*id);
    }
    return ids;
}

}
