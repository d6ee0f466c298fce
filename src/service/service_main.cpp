/*
 * Runs the IPC server on the calling thread and discards its result.
 */
#include "service/service_main.h"

#include "service/ipc/ipc_server.h"

namespace service {

void main(Runtime& runtime)
{
    (void)ipc::run_ipc_server(runtime);
}

}
