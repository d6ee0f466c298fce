/*
 * Tests load_ipc_shared_key and shared_key_path. Each SharedKeyFile test works in its own mkdtemp
 * folder, which TearDown removes. Loaded keys are compared by the signature they give for the same
 * message against a key derived from the expected text. The tests fix how a single trailing line
 * break is stripped, the exact one-line refusal texts that name the path and the reason but never
 * the key, and how an environment variable overrides the platform default path.
 */
#include "service/ipc/shared_key.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using service::ipc::load_ipc_shared_key;
using service::ipc::SigningKey;

constexpr char KEY[] = "Sup3r-Secret-Shared-Key-With-45-Printable-XYZ";

class SharedKeyFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/varnox-key-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_folder);
    }

    std::string write_key_file(std::string const& name, std::string_view contents, mode_t mode = 0600)
    {
        std::string path = m_folder + "/" + name;
        // The file is created as 0600 and then chmod'ed to the requested mode, so its final mode
        // does not depend on the process umask.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        ::close(fd);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    std::string m_folder;
};

TEST_F(SharedKeyFile, StripsOneTrailingLineBreak)
{
    // This reference signature is checked against the key loaded from the read-only file below.
    auto expected = SigningKey::derive(KEY).sign("m");
    struct Case {
        char const* name;
        std::string contents;
        std::string key;
    };
    std::string const key = KEY;
    // Only one LF or CRLF is stripped. Two LFs leave one behind, a lone CR stays, and inner line
    // breaks stay. In the binary case the NUL and 0xff bytes are kept, and only the final LF of
    // the three bytes is removed.
    Case const cases[] = {
        { "bare", key, key },
        { "lf", key + "\n", key },
        { "crlf", key + "\r\n", key },
        { "two lf", key + "\n\n", key + "\n" },
        { "cr only", key + "\r", key + "\r" },
        { "inner line breaks", "a\nb\n", "a\nb" },
        { "binary", std::string("\0\xff\n", 3), std::string("\0\xff", 2) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_ipc_shared_key(write_key_file("key", c.contents));
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->sign("m"), SigningKey::derive(c.key).sign("m"));
    }
    // A file that only its owner can read, mode 0400, loads like one with mode 0600.
    auto read_only = load_ipc_shared_key(write_key_file("key", key, 0400));
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->sign("m"), expected);
}

TEST_F(SharedKeyFile, RefusalsNameTheFileAndTheReasonButNotTheKey)
{
    std::string const key = KEY;
    std::string missing = m_folder + "/absent.key";
    struct Case {
        std::string path;
        std::string message;
    };
    // Group read, group read in 0640 and others write in 0602 are each refused with the octal mode
    // in the text.
    std::string too_open = write_key_file("open.key", key + "\n", 0644);
    std::string group_readable = write_key_file("group.key", key, 0640);
    std::string others_writable = write_key_file("others.key", key, 0602);
    std::string empty = write_key_file("empty.key", "");
    // A file holding only "\r\n" counts as empty once the line break is stripped.
    std::string just_newline = write_key_file("newline.key", "\r\n");
    // The contents are one byte over the 65536-byte limit.
    std::string huge = write_key_file("huge.key", std::string(64 * 1024 + 1, 'k'));
    // Every message has the form "cannot load the shared key from <path>: <reason>". A missing
    // file carries the OS error text and number, and the folder itself is refused as not a regular
    // file.
    Case const cases[] = {
        { missing, "cannot load the shared key from " + missing + ": No such file or directory (os error 2)" },
        { too_open,
            "cannot load the shared key from " + too_open
                + ": permissions 0644 are too open (group or others may read or write it)" },
        { group_readable,
            "cannot load the shared key from " + group_readable
                + ": permissions 0640 are too open (group or others may read or write it)" },
        { others_writable,
            "cannot load the shared key from " + others_writable
                + ": permissions 0602 are too open (group or others may read or write it)" },
        { empty, "cannot load the shared key from " + empty + ": the file is empty" },
        { just_newline, "cannot load the shared key from " + just_newline + ": the file is empty" },
        { m_folder, "cannot load the shared key from " + m_folder + ": not a regular file" },
        { huge, "cannot load the shared key from " + huge + ": the file is larger than 65536 bytes" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto loaded = load_ipc_shared_key(c.path);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), c.message);
        // Neither the full error text nor the message may contain the key, and the message must
        // stay on one line.
        EXPECT_EQ(loaded.error().full_text().find(key), std::string::npos);
        EXPECT_EQ(loaded.error().message().find('\n'), std::string::npos);
    }
    auto missing_error = load_ipc_shared_key(missing).error();
    // A missing file also exposes its OS error code, ENOENT.
    EXPECT_EQ(missing_error.os_error(), ENOENT);
}

TEST(SharedKeyPath, EnvironmentOverridesTheDefault)
{
    // The current value is saved so the test can restore it at the end.
    char const* saved = std::getenv(service::ipc::SHARED_KEY_FILE_VARIABLE);
    std::string saved_value = saved ? saved : "";

    ::setenv(service::ipc::SHARED_KEY_FILE_VARIABLE, "/run/other.key", 1);
    EXPECT_EQ(service::ipc::shared_key_path(), "/run/other.key");
    ::setenv(service::ipc::SHARED_KEY_FILE_VARIABLE, "", 1);
    // An empty value counts as unset: the path it gives equals the one given once the variable has
    // been removed.
    auto fallback = service::ipc::shared_key_path();
    ::unsetenv(service::ipc::SHARED_KEY_FILE_VARIABLE);
    EXPECT_EQ(service::ipc::shared_key_path(), fallback);
#if defined(__APPLE__)
    EXPECT_EQ(fallback, "/Library/Application Support/Varnox Service/shared.key");
#else
    EXPECT_EQ(fallback, "/etc/varnox-service/shared.key");
#endif

    // The variable is restored only if it was set before the test. Otherwise it stays unset, as
    // the unsetenv call above left it.
    if (saved)
        ::setenv(service::ipc::SHARED_KEY_FILE_VARIABLE, saved_value.c_str(), 1);
}

}
