// The one error type of the project: a chain of context texts, outermost first.
//
// Errors are values. A failure is returned as `Result<T>` (a `std::expected`), and a caller that
// wants to say what it was doing wraps the inner error with `context()`, which keeps the inner
// texts. `message()` is the outermost text, the one a client may see.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class [[nodiscard]] Error {
public:
    // A plain message with no cause below it.
    static Error from_text(std::string text);
    // A system error: "<strerror text> (os error N)".
    static Error from_errno(int code);

    // Wraps this error under a new outermost text.
    Error context(std::string text) &&;
    Error context(std::string text) const&;

    // The outermost text.
    std::string const& message() const { return m_chain.front(); }
    // Every text, outermost first.
    std::vector<std::string> const& chain() const { return m_chain; }
    // The error number of the innermost system error, or 0 if none.
    int os_error() const { return m_os_error; }
    // All texts joined with ": ", outermost first; for diagnostics.
    std::string full_text() const;

private:
    Error(std::string text, int os_error);

    std::vector<std::string> m_chain;
    int m_os_error { 0 };
};

template<class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text)
{
    return std::unexpected(Error::from_text(std::move(text)));
}

inline std::unexpected<Error> fail_errno(int code)
{
    return std::unexpected(Error::from_errno(code));
}

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int code);

// Adds a context text to the error of a failed result; a success passes through.
template<class T>
Result<T> with_context(Result<T>&& result, std::string text)
{
    if (result)
        return std::move(result);
    return std::unexpected(std::move(result.error()).context(std::move(text)));
}

}
