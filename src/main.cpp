// The process entry: prepare the process, load the shared key, build the runtime, serve.
#include "base/startup_calls.h"
#include "service/ipc/shared_key.h"
#include "service/ipc/signing.h"
#include "service/runtime.h"
#include "service/service_main.h"

#include <cstdio>

int main()
{
    base::sys::ensure_standard_descriptors();
    base::sys::ignore_broken_pipe();

    // Without its key the service could verify nothing; say why once and leave the socket alone.
    auto key = service::ipc::load_ipc_shared_key(service::ipc::shared_key_path());
    if (!key) {
        std::fprintf(stderr, "%s\n", key.error().message().c_str());
        return 1;
    }
    service::ipc::install_signing_key(std::move(*key));

    auto runtime = service::Runtime::create();
    if (!runtime)
        return 0;
    service::main(**runtime);
    return 0;
}
