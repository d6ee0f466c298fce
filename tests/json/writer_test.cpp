/*
 * Tests json::write, json::append and json::append_string: how doubles are laid out, how scalars
 * and containers are written, that object keys come out in byte order, which string characters are
 * escaped, and that parsed text is written back in one canonical form. Each finite double layout
 * is also parsed back to check that it reads as the same value.
 */
#include "json/reader.h"
#include "json/writer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(Writer, DoubleLayout)
{
    struct Case {
        double value;
        char const* text;
    };
    // Plain decimal with at least one fractional digit is used from 0.00001 up to 1e15, and
    // exponent form is used outside that range, with no plus sign and no padding. NaN and the
    // infinities have no JSON form and are written as null. The literal 9007199254740993.0 has no
    // double of its own; it rounds to 2^53, 9007199254740992, and that is what is written.
    Case const cases[] = {
        { 100.0, "100.0" },
        { 1e15, "1000000000000000.0" },
        { 1e16, "1e16" },
        { 1.5, "1.5" },
        { 12.34, "12.34" },
        { 0.0001, "0.0001" },
        { 0.00001, "0.00001" },
        { 1e-6, "1e-6" },
        { 1.5e-7, "1.5e-7" },
        { 1.2345678901234568e20, "1.2345678901234568e20" },
        { 18446744073709551616.0, "1.8446744073709552e19" },
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { -1.5, "-1.5" },
        { -0.00001, "-0.00001" },
        { -1e16, "-1e16" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 123456789012345.6, "123456789012345.6" },
        { 9007199254740993.0, "9007199254740992.0" },
        { 5e-324, "5e-324" },
        { 1.7976931348623157e308, "1.7976931348623157e308" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::write(json::Value(c.value)), c.text);
        if (std::isfinite(c.value)) {
            // Every layout reads back to the same double, sign of zero included.
            auto back = json::parse(c.text);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(*back, json::Value(c.value));
        }
    }
}

TEST(Writer, ScalarsAndContainers)
{
    json::Object nested;
    nested.emplace("b", json::Value::integer(-9));
    nested.emplace("a", json::Array {});
    nested.emplace("", json::Object {});
    // Integers of both kinds are written without a fraction, and the empty key sorts before all
    // others.
    json::Value value(json::Array {
        nullptr,
        true,
        false,
        std::uint64_t { 0 },
        std::numeric_limits<std::uint64_t>::max(),
        json::Value::integer(std::numeric_limits<std::int64_t>::min()),
        nested,
    });
    EXPECT_EQ(
        json::write(value), R"([null,true,false,0,18446744073709551615,-9223372036854775808,{"":{},"a":[],"b":-9}])");
}

TEST(Writer, KeysInByteOrderNotInsertionOrder)
{
    json::Object object;
    object.emplace("\xC3\xA9", std::uint64_t { 1 });
    object.emplace("b", std::uint64_t { 2 });
    object.emplace("B", std::uint64_t { 3 });
    object.emplace("ab", std::uint64_t { 4 });
    object.emplace("a", std::uint64_t { 5 });
    // Keys compare as bytes: upper case before lower case, a key before any longer key it
    // prefixes, and multi-byte UTF-8 after ASCII.
    EXPECT_EQ(json::write(object), "{\"B\":3,\"a\":5,\"ab\":4,\"b\":2,\"\xC3\xA9\":1}");
}

TEST(Writer, StringEscapes)
{
    struct Case {
        std::string input;
        std::string text;
    };
    Case const cases[] = {
        { "plain", R"("plain")" },
        { "q\"b\\", R"("q\"b\\")" },
        { "\b\t\n\f\r", R"("\b\t\n\f\r")" },
        { std::string("\x00\x07\x1f", 3), R"("\u0000\u0007\u001f")" },
        // The solidus, DEL and non-ASCII bytes are copied as they are.
        { "/\x7F\xC3\xA9", "\"/\x7F\xC3\xA9\"" },
    };
    for (auto const& c : cases) {
        std::string out;
        json::append_string(out, c.input);
        EXPECT_EQ(out, c.text);
    }
}

TEST(Writer, PayloadRewrittenCanonically)
{
    // Parsed numbers keep their kind: the integer 1 stays 1, the double 1.0 stays 1.0, -0 becomes
    // -0.0, and an integer too large for uint64_t is written as a double in exponent form.
    auto value = json::parse(R"({"b":1,"a":[1.0,-0,1e2,0.00001,1e-6,18446744073709551616]})");
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(json::write(*value), R"({"a":[1.0,-0.0,100.0,0.00001,1e-6,1.8446744073709552e19],"b":1})");

    auto spaced = json::parse(" {\n\"x\" : \"\\u00e9\\/\\u0007\\t\" } ");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(json::write(*spaced), "{\"x\":\"\xC3\xA9/\\u0007\\t\"}");
}

TEST(Writer, AppendAddsToExistingText)
{
    std::string out = "prefix:";
    // append adds after the text the string already holds rather than replacing it.
    json::append(out, json::Value(json::Array { 1.5, "x" }));
    EXPECT_EQ(out, R"(prefix:[1.5,"x"])");
}

}
