// varnoxctl against the real service with the fake core: each command, the service's own failure
// texts passed through unchanged, and the exit statuses for a service that is not there, a key
// that differs, and a key file or socket this user may not open.
#include "ctl_runner.h"
#include "service_process.h"

#include "json/reader.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using ctl_test::run_ctl;

// The key written to the service's key file. The unusable-key test also searches the client's
// output for these exact bytes.
constexpr char KEY[] = "varnoxctl-test-key-0123456789-abcdefghijklmno";

// When the text is not a JSON object, this records a test failure showing the text, then returns
// an empty object. Later lookups then fail as mismatches instead of crashing.
json::Object parse_object(std::string const& text)
{
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed && parsed->is_object()) << text;
    return parsed && parsed->is_object() ? parsed->as_object() : json::Object {};
}

// Each test gets a fresh temporary directory holding the key file and a core directory, plus a
// service started with that key file. SetUp asserts the service is serving before the test body
// runs.
class CtlAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key file must exist before the service starts, because the service is given its path
        // in options.
        test_support::write_file(key_file, KEY, 0600);
        std::filesystem::create_directory(core_dir);
        test_support::ServiceOptions options;
        options.program = VARNOX_SERVICE_PATH;
        options.key_file = key_file;
        // The service is kept in an optional so it can be built here, after dir, key_file and
        // core_dir have been initialised in declaration order.
        service.emplace(dir, std::move(options));
        ASSERT_TRUE(service->wait_until_serving()) << service->standard_error();
    }

    // The result of the stop is ignored, so a test that never started a core does not fail in
    // teardown.
    void TearDown() override
    {
        // Ends the fake cores the tests started.
        run_ctl({ "--key-file", key_file, "stop" });
    }

    // Puts the fixture's key file in front of the given arguments, so each call uses the key the
    // service was started with.
    ctl_test::CtlRun ctl(std::vector<std::string> extra) const
    {
        std::vector<std::string> all { "--key-file", key_file };
        all.insert(all.end(), extra.begin(), extra.end());
        return run_ctl(all);
    }

    // Start arguments that point at the core binary built for tests, with the config directory,
    // config file and log all under core_dir. --core-type is left for the caller to add.
    std::vector<std::string> start_arguments() const
    {
        return { "start", "--bin", VARNOX_FAKE_CORE_PATH, "--config-dir", core_dir, "--config-file",
            core_dir + "/config.yaml", "--log-file", core_dir + "/core.log" };
    }

    test_support::TempDir dir;
    std::string key_file { dir.file("shared.key") };
    std::string core_dir { dir.file("core") };
    std::optional<test_support::ServiceProcess> service;
};

TEST_F(CtlAgainstService, Version)
{
    auto run = ctl({ "version" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Varnox Service 1.1.2\n");

    // Here --json comes before the command; StartStatusStop also passes it after the command, so
    // both positions are exercised.
    run = ctl({ "--json", "version" });
    EXPECT_EQ(run.status, 0) << run.err;
    auto object = parse_object(run.out);
    EXPECT_EQ(object["ok"], json::Value(true));
    EXPECT_EQ(object["result"], json::Value(json::Object { { "service", "Varnox Service" }, { "version", "1.1.2" } }));
}

TEST_F(CtlAgainstService, StartStatusStop)
{
    auto run = ctl({ "--json", "status" });
    EXPECT_EQ(run.status, 0) << run.err;
    // Before any start, status reports empty strings for the paths and null for core_type.
    json::Value nothing_yet = json::Object { { "bin_path", "" }, { "config_dir", "" }, { "config_file", "" },
        { "core_type", nullptr }, { "log_file", "" } };
    EXPECT_EQ(parse_object(run.out)["result"], nothing_yet);

    auto start = start_arguments();
    start.insert(start.end(), { "--core-type", "mihomo" });
    run = ctl(start);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "started\n");

    json::Value started = json::Object { { "bin_path", VARNOX_FAKE_CORE_PATH }, { "config_dir", core_dir },
        { "config_file", core_dir + "/config.yaml" }, { "core_type", "mihomo" },
        { "log_file", core_dir + "/core.log" } };
    run = ctl({ "status", "--json" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parse_object(run.out)["result"], started);
    run = ctl({ "status" });
    // Plain-text status pads each label to one column width, and these exact substrings depend on
    // that padding.
    EXPECT_NE(run.out.find("core_type:   mihomo\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("config_dir:  " + core_dir + "\n"), std::string::npos) << run.out;

    run = ctl({ "--json", "stop" });
    EXPECT_EQ(run.status, 0) << run.err;
    auto stopped = parse_object(run.out);
    EXPECT_EQ(stopped["ok"], json::Value(true));
    EXPECT_TRUE(stopped["result"].is_null());
    // The configuration is still reported after a stop.
    EXPECT_EQ(parse_object(ctl({ "--json", "status" }).out)["result"], started);
}

TEST_F(CtlAgainstService, ServiceFailureTextIsShownAsItCame)
{
    // A test_stdout file in the core directory makes the config test fail. The expected text shows
    // each error or fatal line becoming one [broken] line holding its msg value. This works
    // whether the value was double- or single-quoted, and the non-ASCII text passes through byte
    // for byte.
    test_support::write_file(core_dir + "/test_stdout",
        "time=1 level=error msg=\"端口 7890 已被占用\"\nlevel=fatal msg='config broken'\n", 0644);
    std::string expected = "[broken] 端口 7890 已被占用\n[broken] config broken";

    auto run = ctl(start_arguments());
    // Status 6 means the service reported a failure. The client writes the service's text to
    // standard error with a newline added and leaves standard output empty.
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, expected + "\n");

    auto json_run = start_arguments();
    json_run.insert(json_run.begin(), "--json");
    run = ctl(json_run);
    EXPECT_EQ(run.status, 6);
    auto object = parse_object(run.out);
    // In JSON mode the same text, without the added newline, is the error field, and reason names
    // the category.
    EXPECT_EQ(object["error"], json::Value(expected));
    EXPECT_EQ(object["reason"], json::Value("service_failed"));
}

TEST_F(CtlAgainstService, DifferentKeyIsRefused)
{
    test_support::write_file(dir.file("other.key"), "not the service's key", 0600);
    // This calls run_ctl directly so that the fixture's key file is not added. The client then
    // presents a key the service does not hold and exits with 7.
    auto run = run_ctl({ "--key-file", dir.file("other.key"), "version" });
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("different shared key"), std::string::npos) << run.err;
}

TEST_F(CtlAgainstService, UnreadableKeyOrSocketIsPermissionDenied)
{
    // Root may open anything, so as root the client runs as "nobody" against root's files.
    bool as_root = ::geteuid() == 0;
    // As root without setpriv, the client could open everything, so the test is skipped rather
    // than passing for the wrong reason.
    if (as_root && !ctl_test::can_run_unprivileged())
        GTEST_SKIP() << "needs setpriv to drop root";
    ctl_test::RunAs as { .unprivileged = as_root };
    ::chmod(dir.path().c_str(), 0755);
    // As root, the files stay owned by root with mode 0600, which nobody cannot open. As a normal
    // user, the caller owns the files, so only mode 0000 shuts it out.
    mode_t locked_mode = as_root ? 0600 : 0000;

    // The installed layout: the key belongs to root alone.
    auto locked_key = dir.file("locked.key");
    test_support::write_file(locked_key, KEY, locked_mode);
    auto run = run_ctl({ "--key-file", locked_key, "version" }, as);
    // Status 4 is the permission failure, here raised while reading the key.
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;

    // A key the caller may read, and a socket it may not connect to.
    auto own_key = dir.file("own.key");
    test_support::write_file(own_key, KEY, 0600);
    if (as_root) {
        // As root, own.key is handed to nobody so that the dropped client can read it. A normal
        // user already owns it.
        ASSERT_EQ(::chown(own_key.c_str(), ctl_test::NOBODY, ctl_test::NOBODY), 0);
    }
    auto locked_socket = dir.file("locked.sock");
    // Connecting to a Unix socket needs write permission on its file. A listening socket given
    // locked_mode therefore refuses the client even though something is listening, which yields
    // status 4 instead of the not-running status 3.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", locked_socket.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::chmod(locked_socket.c_str(), locked_mode);
    run = run_ctl({ "--key-file", own_key, "--socket", locked_socket, "version" }, as);
    ::close(listener);
    EXPECT_EQ(run.status, 4) << run.err;

    // With both allowed it gets through: the service's socket is open to every user.
    run = run_ctl({ "--key-file", own_key, "version" }, as);
    EXPECT_EQ(run.status, 0) << run.err;
}

// Runs with no service at all. A missing socket file and a bound socket that nobody listens on
// must both give status 3 and a "not running" message.
TEST(CtlWithoutService, NotRunningAndUnusableKeys)
{
    test_support::TempDir dir;
    auto key_file = dir.file("shared.key");
    test_support::write_file(key_file, KEY, 0600);

    // No socket at all, and a socket nobody listens on.
    auto stale = dir.file("stale.sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    // The socket is bound and then closed without listen. The file stays behind, but a connect to
    // it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    for (auto const& socket : { dir.file("missing.sock"), stale }) {
        auto run = run_ctl({ "--key-file", key_file, "--socket", socket, "status" });
        EXPECT_EQ(run.status, 3) << socket << ": " << run.err;
        EXPECT_NE(run.err.find("not running"), std::string::npos) << run.err;
    }

    test_support::write_file(dir.file("empty.key"), "", 0600);
    test_support::write_file(dir.file("open.key"), KEY, 0644);
    // Each key is a missing file, an empty file, a file readable by group and others (0644), or a
    // directory. Status 8 comes back rather than the 3 a missing socket would give, which shows
    // the key is checked before connecting.
    for (auto const& key : { dir.file("missing.key"), dir.file("empty.key"), dir.file("open.key"), dir.path() }) {
        auto run = run_ctl({ "--key-file", key, "--socket", dir.file("missing.sock"), "--json", "version" });
        EXPECT_EQ(run.status, 8) << key;
        auto object = parse_object(run.out);
        EXPECT_EQ(object["reason"], json::Value("key_unusable"));
        // The key's contents never appear, only the file's name and the reason.
        EXPECT_EQ(run.out.find(KEY), std::string::npos);
    }
}

// Usage errors must exit with 2 and print something on standard error. The cases are: no
// arguments, an unknown command, an unknown option, start without --bin, a zero timeout, and an
// extra argument after version.
TEST(CtlUsage, BadUsageIsStatusTwoAndHelpWorksOnEveryLevel)
{
    std::vector<std::vector<std::string>> bad {
        {},
        { "frobnicate" },
        { "--no-such-option", "version" },
        { "start", "--config-dir", "d", "--config-file", "f", "--log-file", "l" },
        { "--timeout", "0", "version" },
        { "version", "extra" },
    };
    for (auto const& arguments : bad) {
        auto run = run_ctl(arguments);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
        EXPECT_FALSE(run.err.empty());
    }
    // --help works both before any command and after each command, exits with 0, and includes the
    // exit status table.
    for (auto const& arguments : std::vector<std::vector<std::string>> { { "--help" }, { "version", "--help" },
             { "status", "--help" }, { "start", "--help" }, { "stop", "--help" } }) {
        auto run = run_ctl(arguments);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(arguments);
        EXPECT_NE(run.out.find("Exit status:"), std::string::npos);
    }
    // Help for start lists its own options, such as --config-file.
    EXPECT_NE(run_ctl({ "start", "--help" }).out.find("--config-file"), std::string::npos);
}

}
