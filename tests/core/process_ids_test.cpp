/*
 * Table test of `parse_process_ids` on pgrep output: each line, once trimmed, is kept only when it
 * is an optional single plus sign followed by decimal digits that fit in 32 bits.
 */
#include "service/core/process_ids.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessIds, PgrepLinesAreReadInOrderAndOddLinesSkipped)
{
    using Ids = std::vector<std::uint32_t>;
    struct Case {
        std::string output;
        Ids expected;
    };
    // Values above 4294967295 are skipped rather than wrapped.
    Case const cases[] = {
        { "", {} },
        { "12\n7\n300\n", { 12, 7, 300 } },
        { "  42 \r\n\t9\r\n", { 42, 9 } },
        { "+5\n007\n0\n", { 5, 7, 0 } },
        { "\n\n8", { 8 } },
        { "-1\n+\n++3\n1 2\n12a\n0x10\n\xEF\xBC\x91\n", {} }, // last: fullwidth digit one
        { "4294967295\n4294967296\n99999999999999999999\n", { 4294967295u } },
        { "\xC2\xA0"
          "77\xE2\x80\x83\n",
            { 77 } },
        { "5\xFF\n6\n", { 6 } },
    };
    // Each case prints its input, so a failing case shows which text it was.
    for (auto const& c : cases)
        EXPECT_EQ(service::core::parse_process_ids(c.output), c.expected) << testing::PrintToString(c.output);
}

}
