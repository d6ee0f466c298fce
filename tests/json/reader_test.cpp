/*
 * Tests the JSON reader: which number kind each literal parses to, whitespace and repeated keys,
 * string escapes and UTF-8 checks, a long list of refused inputs, the nesting depth limit, and the
 * Reader cursor that reads one value at a time. It also checks Value equality, which the other
 * tests rely on through EXPECT_EQ. Where a canonical text is easier to compare than a built Value,
 * results are checked through json::write.
 */
#include "json/reader.h"
#include "json/writer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Builds depth opening brackets followed by as many closing ones; 3 gives "[[[]]]", arrays nested
// three levels.
std::string nested_arrays(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(Reader, NumberKinds)
{
    struct Case {
        char const* text;
        json::Value expected;
    };
    // Integers that fit uint64_t stay unsigned, negatives that fit int64_t use Value::integer, and
    // anything with a fraction or exponent, outside those ranges, or a negative zero becomes a
    // double. Too small a magnitude rounds to zero, while too large a one is refused (see
    // Refusals).
    Case const cases[] = {
        { "0", json::Value(std::uint64_t { 0 }) },
        { "18446744073709551615", json::Value(std::numeric_limits<std::uint64_t>::max()) },
        { "18446744073709551616", json::Value(18446744073709551616.0) },
        { "-1", json::Value::integer(-1) },
        { "-9223372036854775808", json::Value::integer(std::numeric_limits<std::int64_t>::min()) },
        { "-9223372036854775809", json::Value(-9223372036854775808.0) },
        { "-0", json::Value(-0.0) },
        { "-0.0", json::Value(-0.0) },
        { "0.0", json::Value(0.0) },
        { "1.0", json::Value(1.0) },
        { "1e2", json::Value(100.0) },
        { "1E+2", json::Value(100.0) },
        { "25e-1", json::Value(2.5) },
        { "1e308", json::Value(1e308) },
        // Too small for a double: the nearest double, a zero of the same sign.
        { "1e-400", json::Value(0.0) },
        { "-1e-400", json::Value(-0.0) },
        { "0.0000000000000000000000000000000001e-300", json::Value(0.0) },
        { "1e-99999999999999999999999", json::Value(0.0) },
        { "5e-324", json::Value(5e-324) },
        { "0e99999", json::Value(0.0) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = json::parse(c.text);
        // Prints the reader's error when parsing fails, so a failing case shows its reason.
        ASSERT_TRUE(value) << value.error().message();
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(Reader, ValuesAndWhitespace)
{
    // Space, tab, CR and LF are allowed between tokens and around the value; a form feed is
    // refused, per the Refusals list.
    auto value = json::parse(" \t\r\n{ \"a\" : [ true , false , null , \"s\" ] , \"b\" : { } }\n");
    ASSERT_TRUE(value) << value.error().message();
    json::Object expected;
    expected.emplace("a", json::Array { true, false, nullptr, "s" });
    expected.emplace("b", json::Object {});
    EXPECT_EQ(*value, json::Value(expected));
}

TEST(Reader, LastOfRepeatedKeysWins)
{
    // Duplicate keys are not an error: the later value replaces the earlier one, also inside the
    // nested object, and written keys come out sorted.
    auto value = json::parse(R"({"k":1,"x":[],"k":{"k":2,"k":3}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(json::write(*value), R"({"k":{"k":3},"x":[]})");
}

TEST(Reader, Strings)
{
    struct Case {
        char const* text;
        std::string expected;
    };
    Case const cases[] = {
        { R"("")", "" },
        { R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t" },
        { R"("\u0000")", std::string(1, '\0') },
        { R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9" },
        { R"("\u20ac")", "\xE2\x82\xAC" },
        // A surrogate pair is one character.
        { R"("\ud83d\ude00")", "\xF0\x9F\x98\x80" },
        { R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF" },
        // Well-formed UTF-8 of every length, the edges included.
        { "\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << value.error().message();
        ASSERT_TRUE(value->is_string());
        EXPECT_EQ(value->as_string(), c.expected);
    }
}

TEST(Reader, Refusals)
{
    // Every text here must fail with a non-empty message. Besides malformed syntax, the list
    // covers text after the value, comments, a byte order mark, a form feed, numbers too large for
    // a finite double, raw control bytes in strings, unpaired surrogates and malformed UTF-8.
    std::string const cases[] = {
        // Structure.
        "",
        "   ",
        "{",
        "[1,]",
        "[1 2]",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":1 "b":2})",
        "[1]]",
        "1 2",
        "{}x",
        "// c\n1",
        "/* c */ 1",
        std::string("1\0", 2),
        "\xEF\xBB\xBF"
        "1",
        "\f1",
        // Literals.
        "nul",
        "True",
        "nulll",
        "NaN",
        "Infinity",
        // Numbers.
        "+1",
        "01",
        "-01",
        "00",
        "1.",
        ".5",
        "1.e5",
        "1e",
        "1e+",
        "-",
        "- 1",
        "0x10",
        "1e400",
        "-1e400",
        "1e309",
        "123456789e302",
        "1.7976931348623159e308",
        // Strings: raw control bytes, escapes.
        "\"a\tb\"",
        "\"a\nb\"",
        std::string("\"\0\"", 3),
        "\"abc",
        "\"\\",
        R"("\x41")",
        R"("\U0041")",
        R"("\u12")",
        R"("\u12G4")",
        "\"\\'\"",
        // Unpaired surrogates.
        R"("\ud800")",
        R"("\ud800x")",
        R"("\ud800\u0041")",
        R"("\ud800\ud800")",
        R"("\udc00")",
        R"("\ude00\ud83d")",
        // Invalid UTF-8: stray continuation, bad leads, truncation, overlongs, encoded surrogates, > U+10FFFF.
        "\"\x80\"",
        "\"\xBF\"",
        "\"\xC0\x80\"",
        "\"\xC1\xBF\"",
        "\"\xC3\"",
        "\"\xC3x\"",
        "\"\xE0\x80\x80\"",
        "\"\xE0\x9F\xBF\"",
        "\"\xE2\x82\"",
        "\"\xED\xA0\x80\"",
        "\"\xED\xBF\xBF\"",
        "\"\xF0\x80\x80\x80\"",
        "\"\xF0\x8F\xBF\xBF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\x80\x80\x80\"",
        "\"\xF8\x88\x80\x80\x80\"",
        "\"\xFF\"",
    };
    for (auto const& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        auto value = json::parse(text);
        // An accepted text is reported with what it parsed to, which shows how the reader misread
        // it.
        if (value) {
            ADD_FAILURE() << "accepted as " << json::write(*value);
        } else {
            EXPECT_FALSE(value.error().message().empty());
        }
    }
}

TEST(Reader, DepthLimit)
{
    // MAX_DEPTH nested arrays are accepted and one more is refused, so the limit counts container
    // levels.
    EXPECT_TRUE(json::parse(nested_arrays(json::MAX_DEPTH)));
    EXPECT_FALSE(json::parse(nested_arrays(json::MAX_DEPTH + 1)));

    std::string objects;
    for (int level = 0; level < json::MAX_DEPTH; ++level)
        objects += R"({"k":)";
    // MAX_DEPTH objects around a scalar fit, because the scalar opens no level of its own.
    std::string deepest_ok = objects + "1" + std::string(json::MAX_DEPTH, '}');
    EXPECT_TRUE(json::parse(deepest_ok));
    // Putting an array in place of the scalar adds one level and crosses the limit.
    std::string too_deep = objects + "[1]" + std::string(json::MAX_DEPTH, '}');
    EXPECT_FALSE(json::parse(too_deep));

    // Refused when the limit is crossed, without descending any further and without a crash, also when
    // the text is unterminated.
    EXPECT_FALSE(json::parse(nested_arrays(100000)));
    EXPECT_FALSE(json::parse(std::string(100000, '[')));
    std::string deep_objects;
    for (int level = 0; level < 100000; ++level)
        deep_objects += R"({"":)";
    EXPECT_FALSE(json::parse(deep_objects));
}

TEST(Reader, ReaderCursorStopsAfterOneValue)
{
    // Reader parses a single value and leaves the cursor just after it, so the caller can go on
    // with expect, read_string and expect_end.
    json::Reader reader(R"( {"a":[1]} , "next")");
    // The argument is the depth the caller has already used; 0 allows the full MAX_DEPTH.
    auto first = reader.read_value(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::write(*first), R"({"a":[1]})");
    EXPECT_TRUE(reader.expect(','));
    auto second = reader.read_string();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "next");
    EXPECT_TRUE(reader.expect_end());

    // A value read at depth 1 may open at most MAX_DEPTH - 1 further levels.
    std::string deepest = nested_arrays(json::MAX_DEPTH);
    json::Reader nested(deepest);
    // MAX_DEPTH levels started at depth 1 reach one past the limit.
    EXPECT_FALSE(nested.read_value(1));
}

TEST(Value, Equality)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN equals NaN here, unlike double ==, and zeros of opposite sign differ, so Value equality
    // is not plain double comparison.
    EXPECT_EQ(json::Value(nan), json::Value(nan));
    EXPECT_NE(json::Value(0.0), json::Value(-0.0));
    EXPECT_EQ(json::Value(json::Array { -0.0 }), json::Value(json::Array { -0.0 }));
    EXPECT_NE(json::Value(json::Array { -0.0 }), json::Value(json::Array { 0.0 }));
    // The same number in different kinds is a different value.
    EXPECT_NE(json::Value(std::uint64_t { 1 }), json::Value(1.0));
    EXPECT_NE(json::Value::integer(-1), json::Value(-1.0));
    // The same rules hold for values inside objects, and one extra member makes two objects
    // differ.
    json::Object left { { "a", json::Value(nan) } };
    json::Object right { { "a", json::Value(nan) } };
    EXPECT_EQ(json::Value(left), json::Value(right));
    right.emplace("b", nullptr);
    EXPECT_NE(json::Value(left), json::Value(right));
}

}
