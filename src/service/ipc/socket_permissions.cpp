/*
 * Sets mode 0666 on a socket path, trying chmod(2) with a read-back first and the "chmod" tool
 * only when that fails. Success of either ends the attempt, and only when both fail is the fixed
 * error text returned.
 */
#include "service/ipc/socket_permissions.h"

#include "base/system_calls.h"
#include "service/ipc/socket_path.h"
#include "service/process/run_program.h"
#include "service/process/time_limits.h"

namespace service::ipc {

namespace {

constexpr mode_t SOCKET_MODE = 0666;

bool change_mode_directly(std::string const& path)
{
    if (!base::sys::stat_path(path))
        return false;
    if (!base::sys::chmod_path(path, SOCKET_MODE))
        return false;
    auto status = base::sys::stat_path(path);
    // Masking with 0777 keeps only the permission bits, so the file type and any setuid, setgid or
    // sticky bits don't affect the check.
    return status && (status->st_mode & 0777) == SOCKET_MODE;
}

bool change_mode_with_tool(std::string const& path)
{
    process::RunOptions options;
    options.input = process::StdinMode::null_device;
    options.time_limit = process::TOOL_TIME_LIMIT;
    auto run = process::run_program("chmod", { "666", path }, options);
    return run && run->success();
}

}

base::Result<> set_socket_permissions(std::string const& path)
{
    if (change_mode_directly(path) || change_mode_with_tool(path))
        return {};
    return base::fail("所有权限设置方法均已失败");
}

base::Result<> set_socket_permissions()
{
    return set_socket_permissions(SOCKET_PATH);
}

}
