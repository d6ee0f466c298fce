// Where the service listens. Fixed: clients find the service here and nowhere else.
#pragma once

namespace service::ipc {

inline constexpr char const SOCKET_PATH[] = "/tmp/varnox-service.sock";

}
