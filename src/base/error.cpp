#include "base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string text, int os_error)
    : m_chain { std::move(text) }
    , m_os_error(os_error)
{
}

Error Error::from_text(std::string text)
{
    return Error(std::move(text), 0);
}

Error Error::from_errno(int code)
{
    return Error(os_error_text(code), code);
}

Error Error::context(std::string text) &&
{
    m_chain.insert(m_chain.begin(), std::move(text));
    return std::move(*this);
}

Error Error::context(std::string text) const&
{
    Error copy = *this;
    return std::move(copy).context(std::move(text));
}

std::string Error::full_text() const
{
    std::string text;
    for (auto const& part : m_chain) {
        if (!text.empty())
            text += ": ";
        text += part;
    }
    return text;
}

std::string os_error_text(int code)
{
    // strerror_r differs between glibc and POSIX; strerror is fine here because the texts
    // come from a static table on both targets.
    std::string text = std::strerror(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

}
