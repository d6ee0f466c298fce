/*
 * Tests set_socket_permissions, which must leave a path at mode 0666, either by changing the mode
 * directly or, when that fails, by running chmod. A fake chmod put first on PATH records its
 * arguments and exits with a chosen status. The tests can then see whether the tool ran and
 * whether its exit status decides the result.
 */
#include "service/ipc/socket_permissions.h"
#include "service_process.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using test_support::TempDir;

mode_t permission_bits(std::string const& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return status.st_mode & 07777;
}

// Puts a fake "chmod" first on PATH for the test's lifetime. It records each run in a file and
// exits with the given status.
class FakeChmod {
public:
    FakeChmod(TempDir const& dir, int exit_status)
        : m_log(dir.file("chmod.log"))
        , m_old_path(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        std::filesystem::create_directory(dir.file("bin"));
        // The script appends its arguments as one line to the log, so each run shows as a line
        // like "666 <path>".
        test_support::write_file(dir.file("bin/chmod"),
            "#!/bin/sh\necho \"$@\" >> '" + m_log + "'\nexit " + std::to_string(exit_status) + "\n", 0755);
        ::setenv("PATH", (dir.file("bin") + ":" + m_old_path).c_str(), 1);
    }
    ~FakeChmod()
    {
        ::setenv("PATH", m_old_path.c_str(), 1);
    }
    std::string runs() const
    {
        return std::filesystem::exists(m_log) ? test_support::read_file(m_log) : "";
    }

private:
    std::string m_log;
    std::string m_old_path;
};

TEST(SocketPermissions, DirectChangeNeedsNoTool)
{
    TempDir dir;
    FakeChmod tool(dir, 1);
    // Starting modes wider than, equal to and narrower than 0666 must all end at exactly 0666.
    for (mode_t start : { mode_t(0755), mode_t(0666), mode_t(0600) }) {
        auto path = dir.file("socket");
        test_support::write_file(path, "", start);
        auto result = service::ipc::set_socket_permissions(path);
        ASSERT_TRUE(result) << result.error().full_text();
        EXPECT_EQ(permission_bits(path), 0666u) << std::oct << start;
    }
    // The fake tool would have failed, yet every call succeeded and the log is empty, so the
    // direct change did the work.
    EXPECT_EQ(tool.runs(), "");
}

TEST(SocketPermissions, MissingPathFallsToTheToolAndFailsWhenItDoes)
{
    TempDir dir;
    auto path = dir.file("absent");
    {
        FakeChmod tool(dir, 1);
        auto result = service::ipc::set_socket_permissions(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "所有权限设置方法均已失败");
        EXPECT_EQ(result.error().chain().size(), 1u);
        EXPECT_EQ(tool.runs(), "666 " + path + "\n");
    }
    // The real tool fails on a missing path too.
    auto result = service::ipc::set_socket_permissions(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "所有权限设置方法均已失败");
}

TEST(SocketPermissions, ToolThatExitsZeroCountsAsSuccess)
{
    TempDir dir;
    FakeChmod tool(dir, 0);
    auto path = dir.file("absent");
    EXPECT_TRUE(service::ipc::set_socket_permissions(path));
    EXPECT_EQ(tool.runs(), "666 " + path + "\n");
}

}
