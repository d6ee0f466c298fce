// Start-up and the socket file: descriptors, key loading, what stands at the socket path.
#include "service_fixture.h"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using e2e::request_text;
using service::ipc::IpcCommand;
using test_support::SERVICE_SOCKET;

// After the service has stopped, this removes whatever the test left at the socket path, so the
// next test starts with that path empty.
class Startup : public e2e::ServiceTest {
protected:
    void TearDown() override
    {
        ServiceTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(SERVICE_SOCKET, ignored);
    }
};

TEST_F(Startup, SocketIsOpenToEveryUserAndOwnsNoStandardDescriptor)
{
    // Even with a strict umask the socket ends up 0666.
    mode_t old_mask = ::umask(077);
    test_support::ServiceOptions options;
    options.close_standard_descriptors = true;
    // The service is started while the 077 umask is in force, so the child process inherits it.
    // The old mask is restored right afterwards.
    start(options);
    ::umask(old_mask);
    ASSERT_TRUE(m_service->wait_until_serving());

    struct stat status { };
    ASSERT_EQ(::lstat(SERVICE_SOCKET, &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Masking with 07777 drops the file type bits and leaves the permission, setuid, setgid and
    // sticky bits to compare.
    EXPECT_EQ(status.st_mode & 07777, 0666u);

    if (!std::filesystem::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc to inspect descriptors";
    // This reads the service's own descriptor links. With close_standard_descriptors set,
    // descriptors 0, 1 and 2 must each point at /dev/null.
    std::string fds = "/proc/" + std::to_string(m_service->pid()) + "/fd/";
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(std::filesystem::read_symlink(fds + std::to_string(fd)).string(), "/dev/null") << fd;
    // A successful request shows the service still serves normally once its standard descriptors
    // are replaced.
    auto answer = ask(request_text(IpcCommand::GetVersion));
    EXPECT_TRUE(answer.success);
}

TEST_F(Startup, WhatStandsAtTheSocketPath)
{
    // Each case puts something at the socket path and says whether the service should then serve.
    // A stale regular file is replaced. A directory or a dangling symbolic link makes the service
    // exit with status 0 and write nothing on either stream.
    struct Case {
        char const* name;
        void (*prepare)();
        bool serves;
    };
    for (auto const& [name, prepare, serves] : std::initializer_list<Case> {
             { "regular file", [] { test_support::write_file(SERVICE_SOCKET, "stale", 0644); }, true },
             { "directory", [] { std::filesystem::create_directory(SERVICE_SOCKET); }, false },
             { "dangling symbolic link", [] { std::filesystem::create_symlink("/nonexistent/varnox", SERVICE_SOCKET); },
                 false },
         }) {
        std::error_code ignored;
        // The previous case's leftovers are cleared before this case is prepared.
        std::filesystem::remove(SERVICE_SOCKET, ignored);
        prepare();
        start();
        if (serves) {
            EXPECT_TRUE(m_service->wait_until_serving()) << name;
        } else {
            auto status = m_service->wait_for_exit(10s);
            ASSERT_TRUE(status) << name << " did not end";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << name << ": " << *status;
            EXPECT_EQ(m_service->standard_output(), "") << name;
            EXPECT_EQ(m_service->standard_error(), "") << name;
        }
        // Stopping the service here lets the next case launch a fresh process against its own
        // preparation.
        m_service.reset();
        std::filesystem::remove(SERVICE_SOCKET, ignored);
    }
}

TEST_F(Startup, KeyFileOpenToOthersIsRefusedInOneLine)
{
    // Mode 0644 lets group and others read the key, so the service has to refuse it.
    test_support::write_file(m_key_file, e2e::SHARED_KEY, 0644);
    // The socket path is left alone: what stands there stays.
    test_support::write_file(SERVICE_SOCKET, "left alone", 0644);
    start();
    auto status = m_service->wait_for_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    std::string error = m_service->standard_error();
    // The refusal must be exactly one line, must name the key file path, and must never contain
    // the key itself.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(m_key_file), std::string::npos) << error;
    EXPECT_EQ(error.find(e2e::SHARED_KEY), std::string::npos) << error;
    EXPECT_EQ(m_service->standard_output(), "");
    EXPECT_EQ(test_support::read_file(SERVICE_SOCKET), "left alone");
}

TEST_F(Startup, MissingKeyFileIsRefusedToo)
{
    test_support::ServiceOptions options;
    options.key_file = m_dir.file("absent.key");
    start(options);
    auto status = m_service->wait_for_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    // A missing key file stops the service before any socket file is created. SetUp has already
    // unlinked any earlier one.
    EXPECT_FALSE(std::filesystem::exists(SERVICE_SOCKET));
}

TEST_F(Startup, TerminationLeavesTheSocketForTheNextStart)
{
    start();
    ASSERT_TRUE(m_service->wait_until_serving());
    ::kill(m_service->pid(), SIGTERM);
    auto status = m_service->wait_for_exit(10s);
    ASSERT_TRUE(status);
    // The service ends by the signal rather than by exiting, and it leaves the socket file behind.
    // The second start then has to replace that leftover.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    // symlink_status checks the path itself rather than what it might point to.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(SERVICE_SOCKET)));
    start();
    ASSERT_TRUE(m_service->wait_until_serving());
    EXPECT_TRUE(ask(request_text(IpcCommand::GetVersion)).success);
}

}
