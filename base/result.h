// Result<T>: a value or the one user-facing sentence that explains why there is none.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistelo {

// A type of its own, so that Result<std::string> can tell a text that is the value from a text
// that is the error.
struct Error {
    std::string message;
};

// Gives an Error and not a Result, so the same "return fail(...)" fits a function returning any
// Result<T>.
inline Error fail(std::string message) { return Error{std::move(message)}; }

// Converts implicitly from a value or an Error, so a function simply returns either one.
// [[nodiscard]] makes the compiler warn when a caller drops the outcome.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Takes anything a T can be constructed from, such as a string literal for
    // Result<std::string>. Error and Result itself are shut out so that they reach their own
    // constructors even when T could be built from them.
    template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                            !std::is_same_v<std::decay_t<U>, Error> &&
                                            !std::is_same_v<std::decay_t<U>, Result>,
                                        int> = 0>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Test has_value() first: on a failure std::get throws std::bad_variant_access, and error()
    // throws the same on a success.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    // Callable only on an rvalue, as in std::move(r).take_error(), because it moves the message
    // out.
    Error take_error() && { return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

  private:
    std::variant<T, Error> v_;
};

// With no value to hold, a flag and a text are enough. Unlike the general form, error() does not
// throw on a success but gives the empty text.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error e) : ok_(false), error_(std::move(e.message)) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

  private:
    bool ok_ = true;
    std::string error_;
};

inline Result<void> ok() { return {}; }

}  // namespace vistelo

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value. Uses a statement expression (GCC and Clang).
#define VISTELO_CAT2(a, b) a##b
#define VISTELO_CAT(a, b) VISTELO_CAT2(a, b)
// Only the Error is passed on, so the enclosing function may return a Result of another type. A
// Result variable given here is bound by reference, and its value or error is moved out of it.
#define TRY(...)                                                          \
    ({                                                                    \
        auto&& VISTELO_CAT(try_r_, __LINE__) = (__VA_ARGS__);             \
        if (!VISTELO_CAT(try_r_, __LINE__).has_value())                   \
            return std::move(VISTELO_CAT(try_r_, __LINE__)).take_error(); \
        std::move(VISTELO_CAT(try_r_, __LINE__)).value();                 \
    })
// For use as a statement: the do/while makes it a single one that is still correct under an if
// without braces, and a value is dropped.
#define TRY_VOID(...)                                                     \
    do {                                                                  \
        auto&& VISTELO_CAT(try_v_, __LINE__) = (__VA_ARGS__);             \
        if (!VISTELO_CAT(try_v_, __LINE__).has_value())                   \
            return std::move(VISTELO_CAT(try_v_, __LINE__)).take_error(); \
    } while (0)
