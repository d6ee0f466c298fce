// Puts recording wrappers of system tools ("kill", "ps", "pgrep", ...) first on PATH for the life
// of the object: each call appends "<tool> <arguments>" to a log, then runs the real tool.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class ToolRecorder {
public:
    // `folder` must exist; the wrappers and the log are written there.
    ToolRecorder(std::string const& folder, std::vector<std::string> const& tools);
    ~ToolRecorder();
    ToolRecorder(ToolRecorder const&) = delete;
    ToolRecorder& operator=(ToolRecorder const&) = delete;

    // Every recorded call so far, in order.
    std::vector<std::string> calls() const;
    // Forgets the calls so far.
    void clear() const;

private:
    std::string m_log;
    std::string m_old_path;
};

}
