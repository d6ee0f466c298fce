/*
 * Shows tests which system tools the code runs. The constructor resolves each tool on the current
 * PATH, writes a shell wrapper of the same name into the folder that logs the call and then execs
 * the real binary, and puts the folder first on PATH. The destructor restores the saved PATH,
 * calls reads the log back, and clear empties it.
 */
#include "tool_recorder.h"

#include "process_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace test_support {

namespace {

std::string find_on_path(std::string const& path, std::string const& tool)
{
    std::string_view rest = path;
    while (!rest.empty()) {
        auto end = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // An empty PATH element, as in "a::b", makes the candidate a path relative to the current
        // directory.
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
    }
    throw std::runtime_error("tool not found on PATH: " + tool);
}

}

ToolRecorder::ToolRecorder(std::string const& folder, std::vector<std::string> const& tools)
    : m_log(folder + "/tool_calls")
{
    char const* path = std::getenv("PATH");
    m_old_path = path ? path : "/usr/bin:/bin";
    for (auto const& tool : tools) {
        // Tools are resolved on the saved PATH before the folder is added, so a wrapper never
        // execs another wrapper.
        std::string real = find_on_path(m_old_path, tool);
        std::string wrapper = folder + "/" + tool;
        {
            std::ofstream out(wrapper);
            // "$*" joins the arguments with single spaces, so in the log an argument that holds a
            // space looks the same as two arguments.
            out << "#!/bin/sh\nprintf '%s\\n' \"" << tool << " $*\" >> '" << m_log << "'\nexec '" << real
                << "' \"$@\"\n";
        }
        std::filesystem::permissions(wrapper, std::filesystem::perms(0755));
    }
    ::setenv("PATH", (folder + ":" + m_old_path).c_str(), 1);
}

ToolRecorder::~ToolRecorder()
{
    ::setenv("PATH", m_old_path.c_str(), 1);
}

std::vector<std::string> ToolRecorder::calls() const
{
    return file_lines(m_log);
}

void ToolRecorder::clear() const
{
    std::ofstream truncate(m_log, std::ios::trunc);
}

}
