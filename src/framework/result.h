// Result<T>: a value or an error text. Expected failures are values here, not exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace fw {

// Where an error was made. (Not std::source_location: clang 14 with this standard
// library lacks it; the builtins exist in both compilers.)
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    static SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
    {
        return { file, line };
    }
};

struct Error {
    std::string message;
    SourceLocation where = SourceLocation::current();
};

template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_v(std::in_place_index<0>, std::move(value))
    { }
    Result(Error error)
        : m_v(std::in_place_index<1>, std::move(error))
    { }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const Error& error() const { return std::get<1>(m_v); }
    const std::string& message() const { return error().message; }

private:
    std::variant<T, Error> m_v;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }
    const std::string& message() const { return m_error.message; }

private:
    Error m_error;
    bool m_failed { false };
};

inline Error fail(std::string message, SourceLocation where = SourceLocation::current())
{
    return Error { std::move(message), where };
}

} // namespace fw
