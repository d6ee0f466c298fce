// Opens the socket file to every local user (mode 0666): clients run under other accounts and
// are told apart by their signatures, not by the socket's owner.
//
// Runs on the accept loop's thread and blocks it, including while the "chmod" tool runs; the tool
// gets the 10 s limit of the system tools, so a hung tool cannot stop accepting for good. No locks.
#pragma once

#include "base/error.h"

#include <string>

namespace service::ipc {

// The mode on the socket path, first by chmod(2) and a read-back, then by the "chmod" tool.
base::Result<> set_socket_permissions();
// The same on another path; the service itself only uses the socket path.
base::Result<> set_socket_permissions(std::string const& path);

}
