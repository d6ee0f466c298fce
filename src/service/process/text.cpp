#include "service/process/text.h"

#include <cstdint>

namespace service::process {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence a lead byte announces, or 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte's range depends on the lead: it rules out overlong forms, surrogates and
// code points above U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return is_continuation(second);
    }
}

// The code point starting at `text[0]` in valid UTF-8, and its length.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text)
{
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = sequence_length(lead);
    if (length <= 1 || length > text.size())
        return { lead, 1 };
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return { value, length };
}

// Start of the code point that ends at `end` in valid UTF-8.
std::size_t code_point_start_before(std::string_view text, std::size_t end)
{
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    return start;
}

bool is_white_space(std::uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = sequence_length(lead);
        if (length == 1) {
            text += bytes[i++];
            continue;
        }
        if (length == 0) {
            text.append(REPLACEMENT_CHARACTER);
            ++i;
            continue;
        }
        // Take bytes while they still fit a well-formed sequence. A shortfall is one maximal
        // invalid subsequence, and the byte that broke it starts the next round.
        std::size_t taken = 1;
        while (taken < length && i + taken < bytes.size()) {
            auto byte = static_cast<unsigned char>(bytes[i + taken]);
            if (!(taken == 1 ? second_byte_fits(lead, byte) : is_continuation(byte)))
                break;
            ++taken;
        }
        if (taken == length)
            text.append(bytes.substr(i, length));
        else
            text.append(REPLACEMENT_CHARACTER);
        i += taken;
    }
    return text;
}

std::string_view trim_whitespace(std::string_view text)
{
    while (!text.empty()) {
        auto [code_point, length] = code_point_at(text);
        if (!is_white_space(code_point))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = code_point_start_before(text, text.size());
        if (!is_white_space(code_point_at(text.substr(start)).first))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

}
