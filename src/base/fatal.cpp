/*
 * Prints the message with its source file and line to standard error, flushes, then aborts.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void fatal(std::string_view what, std::source_location where)
{
    std::fprintf(stderr, "varnox: fatal: %.*s (%s:%u)\n", static_cast<int>(what.size()), what.data(), where.file_name(),
        static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}
