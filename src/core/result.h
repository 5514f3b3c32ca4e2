// Result<T, E>: a value or an error, returned across module edges instead of throwing.
// The shape of std::expected and cpp-httplib's results: tests as bool, `.error()` on failure.
//
// Example:
//   Result<int> parse_port(std::string_view s);
//   if (auto port = parse_port("80")) use(*port); else log(port.error());
//
//   Result<Config> load() {
//       auto text = read_file(path);   // Result<std::string>
//       if (!text) return text;        // a failed result passes on, whatever its value type
//       ...
//   }
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

/// The usual failure side of a Result: a message meant for a log line or the user.
struct Error {
    std::string message;
};

/// Makes an Error; reads well at return sites: `return fail("empty host");`
inline Error fail(std::string message) {
    return Error{std::move(message)};
}

template <class T, class E = Error>
class Result;

namespace detail {
// The error as callers read it: the message text for the plain Error, the record otherwise.
template <class E>
const auto& error_view(const E& e) {
    if constexpr (std::is_same_v<E, Error>)
        return e.message;
    else
        return e;
}
}  // namespace detail

/// A value of T, or an error E. Tests as bool: true when it holds a value.
template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}
    /// Passes on the failure of a result of another value type (which must have failed).
    template <class U>
        requires(!std::is_same_v<U, T>)
    Result(const Result<U, E>& failed) : data_(std::in_place_index<1>, failed.error_value()) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// The error (its message, for the plain Error); only valid when !ok().
    const auto& error() const { return detail::error_view(error_value()); }
    /// The error record itself; only valid when !ok().
    const E& error_value() const {
        assert(!ok());
        return std::get<1>(data_);
    }

  private:
    std::variant<T, E> data_;
};

/// Success without a value, or an error E.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}
    template <class U>
        requires(!std::is_void_v<U>)
    Result(const Result<U, E>& failed) : Result(failed.error_value()) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const auto& error() const { return detail::error_view(error_); }
    const E& error_value() const {
        assert(!ok());
        return error_;
    }

  private:
    E error_{};
    bool failed_ = false;
};

/// Success or an error.
template <class E = Error>
using StatusOf = Result<void, E>;
using Status = Result<void>;

}  // namespace quorvel
