// Value-or-error results used across module boundaries instead of exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kelo {

// The default error: a text that says who failed and what ("Who: what failed").
struct Error {
    std::string text;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    const E& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

// Success carries nothing; build it with Result<void>::success().
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result(E error) : m_error(std::move(error)), m_failed(true) {}
    static Result success() { return Result(); }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return m_error; }

private:
    Result() = default;
    E m_error{};
    bool m_failed = false;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// The system's own words for an errno value ("No such file or directory"),
// without who failed on which path: the file tools show them as they are.
Error system_error(int code);

namespace detail {
[[noreturn]] void must_failed(const std::string& error);
} // namespace detail

// For a failure that cannot happen; aborts loudly instead of carrying on.
template <typename T, typename E>
T must(Result<T, E> result) {
    if (!result.ok()) detail::must_failed(result.error().text);
    return std::move(result).value();
}

} // namespace kelo
