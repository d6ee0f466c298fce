/*
 * Checks the process service's text helpers with table-driven cases: lossy UTF-8 decoding,
 * trimming of Unicode white space, splitting on newlines, and printing time limits in seconds.
 * Each table pairs an input with its exact expected output and prints the input bytes on failure,
 * so a mismatch shows which case broke.
 */
#include "service/process/text.h"
#include "service/process/time_limits.h"

#include <gtest/gtest.h>

namespace {

using service::process::decode_utf8_lossy;
using service::process::split_lines;
using service::process::trim_whitespace;

// Every invalid subsequence becomes exactly these bytes, so expected outputs are built by
// concatenating copies of it.
constexpr std::string_view R = "\xEF\xBF\xBD"; // U+FFFD

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubsequence)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // Copied into a std::string because string_view has no operator+ with literals, and the cases
    // below write r + r or "a" + r.
    std::string r(R);
    // The last case needs the length-taking constructor to keep its embedded NUL, which must pass
    // through decoding unchanged.
    Case const cases[] = {
        { "plain ascii", "plain ascii" },
        { "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" },
        { "a\x80"
          "b",
            "a" + r + "b" },
        // Lone continuation bytes and bytes that never lead: one replacement each.
        { "\x80\xBF", r + r },
        { "\xC0\xAF", r + r },
        { "\xF5\x80", r + r },
        // A truncated sequence is one maximal subpart, however many of its bytes are there.
        { "\xE4\xB8", r },
        { "\xF0\x9F\x98x", r + "x" },
        { "\xE4\xB8\xE4\xB8\xAD", r + "\xE4\xB8\xAD" },
        // Second-byte ranges: overlong, surrogate, above U+10FFFF.
        { "\xE0\x80\x80", r + r + r },
        { "\xED\xA0\x80", r + r + r },
        { "\xF4\x90\x80\x80", r + r + r + r },
        { "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
        { std::string("nul\0inside", 10), std::string("nul\0inside", 10) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // Only the runs at each end go: the space inside "a b" stays, and text made wholly of white
    // space, like the vertical tab and form feed case, trims to empty.
    Case const cases[] = {
        { "  a b \t\r\n", "a b" },
        { "\xC2\xA0x\xE3\x80\x80", "x" }, // no-break space, ideographic space
        { "\xE2\x80\xA8\xC2\x85y\xE2\x80\x8A", "y" }, // line separator, NEL, hair space
        { "\xE2\x80\x8Bz", "\xE2\x80\x8Bz" }, // zero-width space is not white space
        { "\x0B\x0C", "" },
        { "", "" },
        { "\xE4\xB8\xAD", "\xE4\xB8\xAD" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(trim_whitespace(c.text), c.expected) << testing::PrintToString(std::string(c.text));
}

TEST(Text, LinesSplitAtNewlineDroppingCarriageReturnBeforeIt)
{
    using Lines = std::vector<std::string_view>;
    // Empty input gives no lines at all, not one empty line.
    EXPECT_EQ(split_lines(""), Lines {});
    EXPECT_EQ(split_lines("a\nb"), (Lines { "a", "b" }));
    EXPECT_EQ(split_lines("a\r\nb\r\n"), (Lines { "a", "b" }));
    // Leading empty lines are kept, but the newline at the end adds no empty last line.
    EXPECT_EQ(split_lines("\n\nx\n"), (Lines { "", "", "x" }));
    // A carriage return is dropped only right before a newline; lone ones stay as data, so this
    // input is one unchanged line.
    EXPECT_EQ(split_lines("a\r\rb\r"), (Lines { "a\r\rb\r" }));
}

TEST(Text, LimitsAreDescribedInSeconds)
{
    using std::chrono::milliseconds;
    // Whole seconds print without a fraction, and other values keep only the decimals they need:
    // 1500 ms gives 1.5 and 250 ms gives 0.25.
    EXPECT_EQ(service::process::describe_limit(service::process::CONFIG_TEST_TIME_LIMIT), "120 s");
    EXPECT_EQ(service::process::describe_limit(milliseconds(1000)), "1 s");
    EXPECT_EQ(service::process::describe_limit(milliseconds(1500)), "1.5 s");
    EXPECT_EQ(service::process::describe_limit(milliseconds(250)), "0.25 s");
}

}
