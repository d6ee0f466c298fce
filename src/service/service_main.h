// The service's main operation: serve on the IPC socket until set-up fails.
#pragma once

#include "service/runtime.h"

namespace service {

// Runs the IPC server on the calling thread. Returns only when the socket cannot be set up; that
// error is dropped, since the service keeps no log.
void main(Runtime& runtime);

}
