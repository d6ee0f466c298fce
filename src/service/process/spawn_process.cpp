#include "service/process/spawn_process.h"

#include "base/fatal.h"
#include "base/process_calls.h"

#include <system_error>
#include <thread>

namespace service::process {

base::Result<SpawnedProcess> spawn_process(std::string_view program, std::vector<std::string> const& args)
{
    base::sys::ChildStreams streams {
        base::sys::ChildStream::inherited(),
        base::sys::ChildStream::null(),
        base::sys::ChildStream::null(),
    };
    auto pid = base::sys::spawn_program(program, args, streams);
    if (!pid)
        return std::unexpected(std::move(pid.error()));

    auto exited = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([pid = *pid, exited] {
            // The end status is of no interest; the wait only reaps. ECHILD cannot happen for a
            // child of ours that nothing else waits for.
            (void)base::sys::wait_for_child(pid);
            exited->store(true, std::memory_order_release);
        }).detach();
    } catch (std::system_error const&) {
        base::fatal("cannot start the reaper thread of a launched program");
    }
    return SpawnedProcess { *pid, std::move(exited) };
}

}
