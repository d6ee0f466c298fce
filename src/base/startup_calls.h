// System calls of process start-up: making descriptors 0 to 2 valid, ignoring SIGPIPE and
// counting the online processors. Failures here end the process; nothing can run without them.
#pragma once

namespace base::sys {

// Opens "/dev/null" read-write on each of the descriptors 0, 1 and 2 that is closed, so that no
// socket or pipe of the service ever lands on them. The descriptors are inheritable on purpose:
// children get the service's standard input. Aborts if a descriptor cannot be filled.
void ensure_standard_descriptors();

// SIGPIPE ignored for the whole process: a write to a peer that left fails with EPIPE instead.
void ignore_broken_pipe();

// sysconf(_SC_NPROCESSORS_ONLN), or 1 when that is unreadable or 0.
unsigned online_processor_count();

}
