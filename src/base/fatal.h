// Broken invariants and exhausted resources end the process: one line on standard error, then abort.
// Nothing catches them, so no code ever meets a lock or a record left half-done by a holder that died.
#pragma once

#include <source_location>
#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view what, std::source_location where = std::source_location::current());

// Aborts unless `condition` holds. For checks of the program's own consistency, not of input.
inline void verify(bool condition, std::string_view what, std::source_location where = std::source_location::current())
{
    if (!condition) [[unlikely]]
        fatal(what, where);
}

}
