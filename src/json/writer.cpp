/*
 * Produces the canonical JSON text of a Value by visiting its variant. Strings, integers and
 * doubles go through their own appenders, while arrays and objects recurse through append with
 * commas between items and no whitespace. Objects come out in their map's key order, so equal
 * Values give equal text. Doubles are first rendered by to_chars in shortest scientific form and
 * then laid out again in fixed or exponent notation.
 */
#include "json/writer.h"

#include "base/fatal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace json {

namespace {

template<class Integer> void append_integer(std::string& out, Integer value)
{
    // 24 bytes hold any 64-bit integer in decimal: at most 20 digits, or a sign and 19 digits.
    std::array<char, 24> buffer;
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    base::verify(error == std::errc(), "integer does not fit its buffer");
    out.append(buffer.data(), end);
}

}

void append_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        auto c = static_cast<unsigned char>(text[index]);
        // Bytes from 0x20 up other than quote and backslash, including every UTF-8 byte, stay in
        // the pending run and are copied in one append.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.substr(run_start, index - run_start));
        run_start = index + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
            break;
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

void append_double(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written apart from the magnitude, so negative zero comes out as -0.0 and the
    // layout below sees only positive values.
    if (std::signbit(value))
        out += '-';
    if (value == 0.0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form, "d[.ddd]e<sign><exponent>", for the magnitude.
    std::array<char, 32> buffer;
    auto [end, error]
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
    base::verify(error == std::errc(), "double does not fit its buffer");
    std::string_view scientific(buffer.data(), end);
    auto e = scientific.find('e');
    base::verify(e != std::string_view::npos, "scientific form without exponent");

    // The shortest scientific form of a double has at most 17 significant digits, so 20 slots
    // suffice.
    std::array<char, 20> digits;
    int n = 0;
    for (char c : scientific.substr(0, e)) {
        if (c != '.')
            digits[n++] = c;
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    int exponent = 0;
    // The exponent text is an optional '-' and decimal digits, which from_chars accepts; the '+'
    // it would refuse was removed above.
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // value = d1.d2..dn x 10^exponent = 0.d1..dn x 10^p
    int p = exponent + 1;
    std::string_view all(digits.data(), static_cast<std::size_t>(n));

    // E.g. 1e15 has p = 16 and is written 1000000000000000.0; 1e16 has p = 17 and falls to the
    // exponent form 1e16.
    if (n <= p && p <= 16) {
        out += all;
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else if (0 < p && p < n) {
        out += all.substr(0, static_cast<std::size_t>(p));
        out += '.';
        out += all.substr(static_cast<std::size_t>(p));
    } else if (-5 < p && p <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += all;
    } else {
        out += all.front();
        if (n > 1) {
            out += '.';
            out += all.substr(1);
        }
        out += 'e';
        append_integer(out, p - 1);
    }
}

void append(std::string& out, Value const& value)
{
    struct Visitor {
        std::string& out;

        void operator()(std::nullptr_t) const
        {
            out += "null";
        }
        void operator()(bool flag) const
        {
            out += flag ? "true" : "false";
        }
        void operator()(std::uint64_t number) const
        {
            append_integer(out, number);
        }
        void operator()(NegativeInteger number) const
        {
            append_integer(out, number.value);
        }
        void operator()(double number) const
        {
            append_double(out, number);
        }
        void operator()(std::string const& text) const
        {
            append_string(out, text);
        }
        void operator()(Array const& array) const
        {
            out += '[';
            bool first = true;
            for (auto const& element : array) {
                if (!first)
                    out += ',';
                first = false;
                append(out, element);
            }
            out += ']';
        }
        void operator()(Object const& object) const
        {
            // std::map keeps the keys in ascending byte order already.
            out += '{';
            bool first = true;
            for (auto const& [key, member] : object) {
                if (!first)
                    out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append(out, member);
            }
            out += '}';
        }
    };
    // std::visit calls the operator matching the held alternative.
    std::visit(Visitor { out }, value.storage());
}

std::string write(Value const& value)
{
    std::string out;
    append(out, value);
    return out;
}

}
