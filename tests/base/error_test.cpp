/*
 * Checks how `base::Error` builds its text from errno values and context layers, and that the
 * system-call wrappers report such errors and set up pipes.
 */
#include "base/error.h"
#include "base/system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

TEST(Error, SystemErrorTextNamesTheNumber)
{
    auto error = base::Error::from_errno(ENOENT);
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
    EXPECT_EQ(error.os_error(), ENOENT);
}

TEST(Error, ContextWrapsOutermostFirstAndKeepsTheCause)
{
    // Each `context` call adds an outer layer, so the last one becomes the message and the errno
    // text stays last in the chain.
    auto error = base::Error::from_errno(EPIPE).context("inner step").context("outer step");
    EXPECT_EQ(error.message(), "outer step");
    ASSERT_EQ(error.chain().size(), 3u);
    EXPECT_EQ(error.chain()[1], "inner step");
    EXPECT_EQ(error.chain()[2], "Broken pipe (os error 32)");
    EXPECT_EQ(error.os_error(), EPIPE);
    // `full_text` joins the chain outermost first, with ": " between the layers.
    EXPECT_EQ(error.full_text(), "outer step: inner step: Broken pipe (os error 32)");
}

TEST(Error, WithContextLeavesSuccessAlone)
{
    base::Result<int> good = 5;
    // A success passes through with its value; only a failure gains the context as its message.
    auto kept = base::with_context(std::move(good), "unused");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 5);

    base::Result<int> bad = base::fail("cause");
    auto wrapped = base::with_context(std::move(bad), "while testing");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().message(), "while testing");
}

TEST(SystemCalls, MissingPathReportsTheSystemText)
{
    auto status = base::sys::stat_path("/nonexistent/varnox/path");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "No such file or directory (os error 2)");
}

TEST(SystemCalls, PipeEndsAreCloseOnExecAndCarryData)
{
    auto ends = base::sys::make_pipe();
    ASSERT_TRUE(ends);
    auto [reader, writer] = *ends;
    for (int fd : { reader, writer }) {
        auto flags = base::sys::get_fd_flags(fd);
        ASSERT_TRUE(flags);
        // Both ends carry close-on-exec, so programs started through exec do not inherit them.
        EXPECT_NE(*flags & FD_CLOEXEC, 0);
    }
    std::string_view text = "hello";
    ASSERT_TRUE(base::sys::write_all(writer, std::as_bytes(std::span(text))));
    // Closing the writer first lets `read_to_end` reach end of file right after "hello".
    base::sys::close_fd(writer);
    auto read = base::sys::read_to_end(reader);
    base::sys::close_fd(reader);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "hello");
}

}
