// Ownership of one file descriptor: closed when the owner goes, unless released first.
#pragma once

#include "base/system_calls.h"

#include <utility>

namespace base {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    // Closes the held descriptor, if there is one, through reset.
    ~UniqueFd()
    {
        reset();
    }

    int get() const
    {
        return m_fd;
    }
    bool is_open() const
    {
        return m_fd >= 0;
    }
    int release()
    {
        // Gives up ownership: the caller must now close the returned descriptor, and this object
        // holds -1.
        return std::exchange(m_fd, -1);
    }
    void reset(int fd = -1)
    {
        // Installs fd before closing the old value, which close_fd skips when it is negative;
        // reset() with no argument closes and empties.
        sys::close_fd(std::exchange(m_fd, fd));
    }

private:
    int m_fd { -1 };
};

}
