/*
 * Table of outputs for `config_test_errors`. Per the cases, a line counts only when it holds a
 * lower-case "error" or "fata" and a "msg=". Its entry is the text after the first "msg=", trimmed
 * and then stripped of every quote. Entries from standard output come before those from standard
 * error, one per line.
 */
#include "service/core/config_verdict.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigVerdict, ErrorLinesBecomeBrokenEntries)
{
    struct Case {
        char const* what;
        std::string out;
        std::string err;
        std::string expected;
    };
    // In the trim case, trimming "  ' inside '  " stops at the quotes, so removing the quotes
    // afterwards leaves " inside " with its inner spaces.
    Case const cases[] = {
        { "nothing printed passes", "", "", "" },
        { "info lines pass", "level=info msg=\"all good\"\n", "", "" },
        { "worked example", "time=1 level=fatal msg=\"parse config: yaml: bad\"\nlevel=info msg=loaded\n", "",
            "[broken] parse config: yaml: bad" },
        { "error without msg= is ignored", "level=error something broke\n", "", "" },
        { "capital ERROR alone is ignored", "level=ERROR msg=x\n", "", "" },
        { "fatal matches through fata", "fatal: msg=boom\n", "", "[broken] boom" },
        { "fata anywhere counts", "xfatay msg=m\n", "", "[broken] m" },
        { "msg= at the end gives an empty message", "level=error msg=", "", "[broken] " },
        { "only the first msg= counts", "error msg=a msg=b\n", "", "[broken] a msg=b" },
        { "trim happens before quote removal", "error msg=  ' inside '  \r\n", "", "[broken]  inside " },
        { "every quote is removed", "error msg=\"it's \"quoted\"\"", "", "[broken] its quoted" },
        { "out before err, one newline between entries", "error msg=one\nerror msg=two\n", "fatal msg=three\n",
            "[broken] one\n[broken] two\n[broken] three" },
        { "unterminated out and err stay two lines", "error msg=one", "error msg=two", "[broken] one\n[broken] two" },
        { "err alone gets no leading newline", "", "error msg=solo\n", "[broken] solo" },
        { "invalid UTF-8 is replaced, not refused", "error msg=bad\xFFtext\n", "", "[broken] bad\xEF\xBF\xBDtext" },
        { "invalid byte can break a marker", "err\xFFor msg=x\n", "", "" },
        { "unicode white space is trimmed", "error msg=\xC2\xA0spaced\xE3\x80\x80\n", "", "[broken] spaced" },
    };
    // Each failure prints the case's `what`, so one run reports every broken case.
    for (auto const& c : cases)
        EXPECT_EQ(service::core::config_test_errors(c.out, c.err), c.expected) << c.what;
}

}
