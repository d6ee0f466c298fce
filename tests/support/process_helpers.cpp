/*
 * Gives tests a view of processes through kill probes and the Linux /proc tree. wait_until polls
 * any condition, process_gone probes a pid with signal 0, and the child lists come from scanning
 * each /proc/<pid>/stat for entries whose parent id is this process. end_process combines the
 * probe and the poll, and the last two helpers read the records the fake core leaves in its
 * folder.
 */
#include "process_helpers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace test_support {

bool wait_until(std::function<bool()> const& condition, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms. After the deadline the condition is tried once more, so a change that
    // lands during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool process_gone(pid_t pid)
{
    // Signal 0 only checks the id. EPERM means the process exists under another user, so only
    // ESRCH counts as gone. A zombie keeps its id, so this stays false until it is reaped.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

namespace {

struct ChildEntry {
    pid_t pid;
    char state;
};

std::vector<ChildEntry> children_of_this_process()
{
    std::vector<ChildEntry> children;
    std::error_code error;
    // The error code keeps a failed listing of /proc from throwing. Entries that are not processes
    // have no stat file, so getline fails on them and they are skipped.
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        auto close = line.rfind(')');
        // After ')' come a space, the one-letter state, a space, then the parent id, so the parent
        // starts at close + 4 and shorter lines are skipped. For example, in "12 (a b) S 7 ..."
        // the ')' is at 7, the state at 9 and the parent at 11.
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        long parent = std::strtol(line.c_str() + close + 4, nullptr, 10);
        if (parent == ::getpid())
            children.push_back({ static_cast<pid_t>(std::stol(line)), line[close + 2] });
    }
    return children;
}

}

std::vector<pid_t> child_processes()
{
    std::vector<pid_t> pids;
    for (auto const& child : children_of_this_process())
        pids.push_back(child.pid);
    std::ranges::sort(pids);
    return pids;
}

std::vector<pid_t> zombie_children()
{
    std::vector<pid_t> pids;
    for (auto const& child : children_of_this_process()) {
        if (child.state == 'Z')
            pids.push_back(child.pid);
    }
    return pids;
}

void end_process(pid_t pid)
{
    if (pid <= 0 || process_gone(pid))
        return;
    ::kill(pid, SIGKILL);
    // Uses the default 10-second limit and drops the result, so a process that is never reaped
    // only makes this return late.
    wait_until([pid] { return process_gone(pid); });
}

std::vector<std::string> file_lines(std::string const& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::vector<pid_t> started_fake_cores(std::string const& folder)
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        // Names ending in ".partial" are files the fake core is still writing, so only renamed,
        // complete ones count. substr(8) drops the "started." prefix.
        if (name.starts_with("started.") && !name.ends_with(".partial"))
            pids.push_back(static_cast<pid_t>(std::stol(name.substr(8))));
    }
    std::ranges::sort(pids);
    return pids;
}

}
