// Result<T>: a value or an error message, returned across module edges instead of throwing.
//
// Example:
//   Result<int> parse_port(std::string_view s);
//   if (auto port = parse_port("80")) use(*port); else log(port.error());
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvel {

/// The failure side of a Result: a message meant for a log line or the user.
struct Error {
    std::string message;
};

/// Makes an Error; reads well at return sites: `return fail("empty host");`
inline Error fail(std::string message) {
    return Error{std::move(message)};
}

/// A value of T, or an Error. Tests as bool: true when it holds a value.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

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

    /// The error message; only valid when !ok().
    const std::string& error() const { return std::get<1>(data_).message; }

  private:
    std::variant<T, Error> data_;
};

/// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quorvel
