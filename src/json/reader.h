// The strict JSON reader (RFC 8259): text to `json::Value`.
//
// Beyond RFC 8259 it fixes what the signing texts depend on: integers written without fraction or
// exponent keep their exact kind (unsigned 64-bit, or negative 64-bit), everything else is a double,
// "-0" is the double negative zero, a magnitude too large for a double is refused while one too small
// reads as a zero of the same sign, and in an object the last of several equal keys wins. Nesting is
// limited to MAX_DEPTH levels and checked before descending, so no input recurses without bound.
// `Reader` is the cursor underneath `parse`, for readers of records that need to see members one by
// one. No locks; a Reader belongs to one caller.
#pragma once

#include "base/error.h"
#include "json/value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Deepest nesting of arrays and objects accepted; the outermost container is level 1.
inline constexpr int MAX_DEPTH = 127;

// Exactly one value, optionally surrounded by whitespace (space, tab, line feed, carriage return).
base::Result<Value> parse(std::string_view text);

class Reader {
public:
    // The reader only views the text, which must outlive it.
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Steps over whitespace.
    void skip_whitespace();
    // True when every byte has been consumed.
    bool at_end() const
    {
        return m_position == m_text.size();
    }
    // The next byte, or '\0' at the end (a NUL byte is never valid between tokens either).
    char peek() const
    {
        return at_end() ? '\0' : m_text[m_position];
    }
    // Steps over `expected` if it is the next byte.
    bool consume(char expected);
    // Steps over whitespace and then `expected`, or fails.
    base::Result<> expect(char expected);

    // A string token starting at the cursor, escapes resolved.
    base::Result<std::string> read_string();
    // One value starting at the cursor. `depth` is the number of arrays and objects that enclose it;
    // an array or object read here is at level depth + 1, which must not exceed MAX_DEPTH.
    base::Result<Value> read_value(int depth);
    // Steps over whitespace and fails unless nothing else follows.
    base::Result<> expect_end();

    // A refusal naming the byte offset, for readers layered on this one.
    std::unexpected<base::Error> failure(std::string_view what) const;

private:
    base::Result<Value> read_number();
    base::Result<Value> read_array(int level);
    base::Result<Value> read_object(int level);
    base::Result<> read_literal(std::string_view word);
    base::Result<char32_t> read_unicode_escape();

    std::string_view m_text;
    std::size_t m_position { 0 };
};

}
