// A core manager with a fake core and its folder, and recording wrappers of "kill", "ps" and
// "pgrep". Every process a test started is ended on tear-down.
#pragma once

#include "process_helpers.h"
#include "service/data/core_manager.h"
#include "service_process.h"
#include "tool_recorder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

class CoreFixture : public testing::Test {
protected:
    CoreFixture()
        : config_dir(dir.file("conf dir 'q' $HOME"))
        , recorder(make_tools_folder(), { "kill", "ps", "pgrep" })
    {
        std::filesystem::create_directory(config_dir);
    }

    ~CoreFixture() override
    {
        for (pid_t pid : test_support::started_fake_cores(config_dir))
            test_support::end_process(pid);
        EXPECT_TRUE(test_support::zombie_children().empty());
    }

    service::data::StartBody body(std::string bin_path = VARNOX_FAKE_CORE_PATH) const
    {
        return { "mihomo", std::move(bin_path), config_dir, "config;rm -rf x.yaml", "/nonexistent/folder/core.log" };
    }

    void set_fake(std::string const& name, std::string const& content) const
    {
        test_support::write_file(config_dir + "/" + name, content, 0644);
    }

    std::vector<std::string> events() const
    {
        return test_support::file_lines(config_dir + "/events");
    }

    // Starts `request` and waits until the launched fake core is ready for signals.
    pid_t start(service::data::StartBody const& request)
    {
        auto result = manager.start_vuzov(request);
        EXPECT_TRUE(result) << result.error();
        pid_t pid = recorded_pid();
        EXPECT_TRUE(test_support::wait_until(
            [&] { return std::filesystem::exists(config_dir + "/started." + std::to_string(pid)); }));
        return pid;
    }

    std::int32_t recorded_pid()
    {
        std::lock_guard guard(manager.mihomo_status.lock);
        return manager.mihomo_status.pid.load();
    }

    test_support::TempDir dir;
    std::string config_dir;
    test_support::ToolRecorder recorder;
    service::data::CoreManager manager;

private:
    std::string make_tools_folder()
    {
        std::filesystem::create_directory(dir.file("tools"));
        return dir.file("tools");
    }
};
