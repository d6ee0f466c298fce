/*
 * Turns JSON text into json::Value by recursive descent over a byte cursor. parse reads one value
 * with read_value and then demands the end of the text. read_value dispatches on the first byte to
 * the string, number, literal, array and object readers. Arrays and objects call read_value again
 * with their own level, which is checked against MAX_DEPTH before the opening bracket is consumed.
 * Every refusal carries the byte offset where the cursor stood. Strings are copied in runs of
 * plain ASCII, with UTF-8 validated per sequence and escapes decoded, surrogate pairs included.
 */
#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace json {

namespace {

bool is_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts both letter cases; -1 marks a non-hex byte, which read_unicode_escape refuses.
int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes; e.g. U+00E9 is below 0x800, so it becomes
// 0xC0|0x03 = 0xC3 then 0x80|0x29 = 0xA9. Lone surrogates are refused before any call, so only
// scalar values arrive.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence (RFC 3629) that starts `text`, or 0. Refuses overlong forms,
// surrogates encoded directly and anything above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text)
{
    auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    auto continuation = [&](std::size_t index, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return index < text.size() && byte(index) >= low && byte(index) <= high;
    };
    // The caller passes a view that starts at a byte of at least 0x80, so byte(0) exists.
    unsigned char lead = byte(0);
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 needs a second byte of at least A0 so no three-byte form is overlong; ED caps it at
        // 9F so D800..DFFF cannot be encoded directly.
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs at least 90 so no four-byte form is overlong; F4 allows at most 8F, keeping the
        // code point at or below U+10FFFF.
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    // Lone continuation bytes 80..BF, C0, C1 and F5..FF start no valid sequence.
    return 0;
}

// For a number token that from_chars found out of range: whether its magnitude is at least 1 (an
// overflow) rather than below the smallest subnormal (an underflow). The token has already passed the
// grammar check, so it is digits with an optional '-', fraction and exponent.
bool magnitude_at_least_one(std::string_view token)
{
    // Scale and exponent saturate at 2^40 so that a huge digit count or exponent cannot overflow
    // int64; any saturated value lies far outside the double range either way.
    constexpr std::int64_t SATURATION = std::int64_t { 1 } << 40;
    std::size_t index = token.front() == '-' ? 1 : 0;
    // The value is 0.D x 10^scale, where D starts at the first non-zero digit.
    std::int64_t scale = 0;
    bool seen_non_zero = false;
    // Leading zeros do not count; each digit from the first non-zero on raises the scale, so 123
    // gives scale 3 (0.123 x 10^3).
    for (; index < token.size() && is_digit(token[index]); ++index) {
        if (seen_non_zero || token[index] != '0') {
            seen_non_zero = true;
            scale = std::min(scale + 1, SATURATION);
        }
    }
    // Fraction zeros before the first non-zero lower the scale, so 0.001 gives scale -2 (0.1 x
    // 10^-2); once a non-zero digit has been seen the rest no longer matter.
    if (index < token.size() && token[index] == '.') {
        for (++index; index < token.size() && is_digit(token[index]); ++index) {
            if (seen_non_zero)
                continue;
            if (token[index] != '0')
                seen_non_zero = true;
            else
                scale = std::max(scale - 1, -SATURATION);
        }
    }
    std::int64_t exponent = 0;
    if (index < token.size() && (token[index] == 'e' || token[index] == 'E')) {
        ++index;
        // The grammar check guarantees a sign or digit after 'e', so this index is within the
        // token.
        bool negative = token[index] == '-';
        if (token[index] == '-' || token[index] == '+')
            ++index;
        // Every remaining byte is an exponent digit, as the grammar check ensures.
        for (; index < token.size(); ++index)
            exponent = std::min(exponent * 10 + (token[index] - '0'), SATURATION);
        if (negative)
            exponent = -exponent;
    }
    // The value is 0.D x 10^(scale + exponent) with 0.D in [0.1, 1), so it is at least 1 exactly
    // when the sum is at least 1. E.g. 1e400 gives 1 + 400 = 401, an overflow; 1e-400 gives -399,
    // an underflow.
    return scale + exponent >= 1;
}

}

base::Result<Value> parse(std::string_view text)
{
    Reader reader(text);
    auto value = reader.read_value(0);
    if (!value)
        return value;
    // Without this check "1 2" or "{}x" would read as their first value.
    if (auto end = reader.expect_end(); !end)
        return std::unexpected(std::move(end.error()));
    return value;
}

void Reader::skip_whitespace()
{
    while (m_position < m_text.size() && is_whitespace(m_text[m_position]))
        ++m_position;
}

bool Reader::consume(char expected)
{
    if (at_end() || m_text[m_position] != expected)
        return false;
    ++m_position;
    return true;
}

base::Result<> Reader::expect(char expected)
{
    skip_whitespace();
    if (!consume(expected))
        return failure(std::string("expected '") + expected + "'");
    return {};
}

base::Result<> Reader::expect_end()
{
    skip_whitespace();
    if (!at_end())
        return failure("trailing characters");
    return {};
}

// The offset is the cursor's position at the moment of refusal, counted in bytes from the start of
// the text.
std::unexpected<base::Error> Reader::failure(std::string_view what) const
{
    std::string text(what);
    text += " at byte ";
    text += std::to_string(m_position);
    return base::fail(std::move(text));
}

base::Result<Value> Reader::read_value(int depth)
{
    skip_whitespace();
    switch (peek()) {
    case '{':
    case '[': {
        // Checked before descending: the depth limit is what bounds the recursion.
        int level = depth + 1;
        // E.g. read_value(126) may still open a container at level 127, while read_value(127)
        // refuses one.
        if (level > MAX_DEPTH)
            return failure("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
        ++m_position;
        // Dispatches on the bracket just consumed.
        return m_text[m_position - 1] == '{' ? read_object(level) : read_array(level);
    }
    case '"': {
        auto text = read_string();
        if (!text)
            return std::unexpected(std::move(text.error()));
        return Value(std::move(*text));
    }
    case 't':
        if (auto word = read_literal("true"); !word)
            return std::unexpected(std::move(word.error()));
        return Value(true);
    case 'f':
        if (auto word = read_literal("false"); !word)
            return std::unexpected(std::move(word.error()));
        return Value(false);
    case 'n':
        if (auto word = read_literal("null"); !word)
            return std::unexpected(std::move(word.error()));
        return Value(nullptr);
    default:
        // peek gives '\0' at the end, which matches no case and reaches the end-of-text message
        // here.
        if (peek() == '-' || is_digit(peek()))
            return read_number();
        return failure(at_end() ? "unexpected end of text" : "expected a value");
    }
}

base::Result<> Reader::read_literal(std::string_view word)
{
    // substr clamps at the end of the text, so a truncated "tru" compares unequal instead of
    // reading past it; bytes after a whole word are refused by whatever the caller expects next.
    if (m_text.substr(m_position, word.size()) != word)
        return failure("expected a value");
    m_position += word.size();
    return {};
}

base::Result<Value> Reader::read_number()
{
    std::size_t start = m_position;
    // The sign is consumed before the digits are checked, so a lone "-" or "-a" is an invalid
    // number.
    bool negative = consume('-');
    if (consume('0')) {
        // A leading zero stands alone; "01" leaves '1' behind, which no caller accepts.
    } else if (is_digit(peek()) && peek() != '0') {
        while (is_digit(peek()))
            ++m_position;
    } else {
        return failure("invalid number");
    }
    // Only tokens with neither fraction nor exponent can become exact integers; "1.0" and "1e2"
    // stay doubles.
    bool integral = true;
    if (consume('.')) {
        integral = false;
        if (!is_digit(peek()))
            return failure("invalid number");
        while (is_digit(peek()))
            ++m_position;
    }
    if (consume('e') || consume('E')) {
        integral = false;
        if (!consume('+'))
            consume('-');
        if (!is_digit(peek()))
            return failure("invalid number");
        while (is_digit(peek()))
            ++m_position;
    }
    std::string_view token = m_text.substr(start, m_position - start);

    if (integral) {
        // The magnitude is parsed without its sign, so 18446744073709551615 stays unsigned; a
        // magnitude past 2^64 - 1 makes from_chars fail and falls through to the double path.
        std::string_view digits = token.substr(negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            constexpr std::uint64_t NEGATIVE_LIMIT = std::uint64_t { 1 } << 63;
            if (!negative)
                return Value(magnitude);
            // The model has no integer negative zero, so "-0" becomes the double -0.0.
            if (magnitude == 0)
                return Value(-0.0);
            if (magnitude <= NEGATIVE_LIMIT)
                return Value(NegativeInteger { static_cast<std::int64_t>(0 - magnitude) });
        }
        // Outside both integer ranges: a double like any other number.
    }

    double number = 0.0;
    // The whole token, sign included, is parsed again as a double.
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error == std::errc::result_out_of_range) {
        if (magnitude_at_least_one(token))
            return failure("number out of range");
        // Below the smallest subnormal: the nearest double is a zero of the same sign.
        return Value(negative ? -0.0 : 0.0);
    }
    if (error != std::errc() || end != token.data() + token.size())
        return failure("invalid number");
    return Value(number);
}

base::Result<char32_t> Reader::read_unicode_escape()
{
    // The cursor stands after "\u".
    if (m_text.size() - m_position < 4)
        return failure("invalid unicode escape");
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_digit_value(m_text[m_position + i]);
        if (digit < 0)
            return failure("invalid unicode escape");
        // E.g. "00e9" gives ((0 x 16 + 0) x 16 + 14) x 16 + 9 = 233, which is U+00E9.
        value = value * 16 + static_cast<char32_t>(digit);
    }
    m_position += 4;
    return value;
}

base::Result<std::string> Reader::read_string()
{
    // Skipping whitespace here lets read_object call this directly after '{' or ','.
    skip_whitespace();
    if (!consume('"'))
        return failure("expected a string");
    std::string out;
    for (;;) {
        // Finds the longest run of printable ASCII and copies it in one append; the run stops at a
        // control byte, a quote, a backslash or any non-ASCII byte.
        std::size_t run = m_position;
        while (run < m_text.size()) {
            auto c = static_cast<unsigned char>(m_text[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80)
                break;
            ++run;
        }
        out.append(m_text.substr(m_position, run - m_position));
        m_position = run;
        if (at_end())
            return failure("unterminated string");
        auto c = static_cast<unsigned char>(m_text[m_position]);
        if (c == '"') {
            ++m_position;
            return out;
        }
        if (c < 0x20)
            return failure("control character in string");
        // Non-ASCII bytes are copied only as whole well-formed UTF-8 sequences, and escapes add
        // only ASCII or encoded scalar values, so the result holds well-formed UTF-8.
        if (c >= 0x80) {
            std::size_t length = utf8_sequence_length(m_text.substr(m_position));
            if (length == 0)
                return failure("invalid UTF-8 in string");
            out.append(m_text.substr(m_position, length));
            m_position += length;
            continue;
        }
        // A backslash.
        ++m_position;
        if (at_end())
            return failure("unterminated string");
        char escape = m_text[m_position++];
        switch (escape) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto unit = read_unicode_escape();
            if (!unit)
                return std::unexpected(std::move(unit.error()));
            char32_t code_point = *unit;
            // A low surrogate may only follow a high one.
            if (code_point >= 0xDC00 && code_point <= 0xDFFF)
                return failure("unpaired surrogate in string");
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                if (!consume('\\') || !consume('u'))
                    return failure("unpaired surrogate in string");
                auto low = read_unicode_escape();
                if (!low)
                    return std::unexpected(std::move(low.error()));
                if (*low < 0xDC00 || *low > 0xDFFF)
                    return failure("unpaired surrogate in string");
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, code_point);
            break;
        }
        default:
            return failure("invalid escape in string");
        }
    }
}

// Entered just after '[' with the array's own level; elements are read at that level, so
// containers inside them are one deeper.
base::Result<Value> Reader::read_array(int level)
{
    // Results are built in place: a temporary Value here trips GCC 12's maybe-uninitialized check at -O3.
    Array array;
    skip_whitespace();
    // An empty array is "[]" with optional whitespace inside; a ',' right after '[' or a trailing
    // comma before ']' reaches read_value and is refused there.
    if (consume(']'))
        return base::Result<Value>(std::in_place, std::move(array));
    for (;;) {
        auto element = read_value(level);
        if (!element)
            return element;
        array.push_back(std::move(*element));
        skip_whitespace();
        if (consume(']'))
            return base::Result<Value>(std::in_place, std::move(array));
        if (!consume(','))
            return failure("expected ',' or ']'");
    }
}

base::Result<Value> Reader::read_object(int level)
{
    Object object;
    skip_whitespace();
    if (consume('}'))
        return base::Result<Value>(std::in_place, std::move(object));
    for (;;) {
        // Keys must be strings; read_string refuses anything else, including a '}' after a
        // trailing comma.
        auto key = read_string();
        if (!key)
            return std::unexpected(std::move(key.error()));
        if (auto colon = expect(':'); !colon)
            return std::unexpected(std::move(colon.error()));
        auto member = read_value(level);
        if (!member)
            return member;
        // The last of several equal keys wins.
        object.insert_or_assign(std::move(*key), std::move(*member));
        skip_whitespace();
        if (consume('}'))
            return base::Result<Value>(std::in_place, std::move(object));
        if (!consume(','))
            return failure("expected ',' or '}'");
    }
}

}
