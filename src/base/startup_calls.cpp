#include "base/startup_calls.h"

#include "base/fatal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace base::sys {

void ensure_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is taken, and every lower one is already valid, so the new
        // descriptor is fd itself; anything else means the table changed under us.
        int opened;
        do
            opened = ::open("/dev/null", O_RDWR);
        while (opened < 0 && errno == EINTR);
        verify(opened == fd, "cannot reopen a standard descriptor on /dev/null");
    }
}

void ignore_broken_pipe()
{
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    verify(::sigaction(SIGPIPE, &action, nullptr) == 0, "cannot ignore SIGPIPE");
}

unsigned online_processor_count()
{
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0)
        return 1;
    return static_cast<unsigned>(count);
}

}
