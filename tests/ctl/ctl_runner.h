// Runs the built varnoxctl (or another built tool) as a child process and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace ctl_test {

struct CtlRun {
    // The exit code, or -1 when the program did not exit normally.
    int status { -1 };
    std::string out;
    std::string err;
};

struct RunAs {
    // Run as the unprivileged user "nobody" (needs root and setpriv).
    bool unprivileged { false };
};

CtlRun run_ctl(std::vector<std::string> const& arguments, RunAs as = {});
// Any program, by path.
CtlRun run_program(std::string const& program, std::vector<std::string> const& arguments, RunAs as = {});

// Whether run_ctl can drop privileges here; tests of permission errors need an unprivileged caller.
bool can_run_unprivileged();

// The uid and gid that unprivileged runs use.
inline constexpr unsigned NOBODY = 65534;

}
