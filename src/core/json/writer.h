// JSON text output: a compact form for the chat service and tool results, and a two-space
// pretty form for the program's files. Strings are escaped the same way in both.
//
// Example:
//   json::Writer w;                       // compact
//   w.begin_object().key("a").integer(1).key("b").string("x\n").end_object();
//   w.str() == R"({"a":1,"b":"x\n"})"
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::json {

enum class Style {
    Compact,  ///< no spaces, no line breaks
    Pretty,   ///< two-space indentation, "key": value, empty containers as [] and {}
};

/// Streams one JSON value into a string. Calls must form a valid document; the writer does
/// not check them.
class Writer {
  public:
    explicit Writer(Style style = Style::Compact) : style_(style) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    /// An object key; the next call writes its value.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& boolean(bool value);
    Writer& null();
    Writer& integer(int64_t value);
    Writer& unsigned_integer(uint64_t value);
    /// The shortest decimal that reads back to the same float, ".0" added to whole numbers;
    /// null when not finite.
    Writer& float32(float value);
    /// As float32, for doubles.
    Writer& float64(double value);
    /// A free-form value; objects come out with keys in ascending byte order.
    Writer& value(const nlohmann::json& value);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent();

    std::string out_;
    Style style_;
    std::vector<bool> has_items_;  // one entry per open container
    bool after_key_ = false;
};

/// Appends `text` to `out` as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view text);

/// Shortest round-trip decimal of a 32-bit float (".0" added to whole numbers, "null" when not
/// finite), e.g. 0.7f -> "0.7", 1.0f -> "1.0".
std::string format_float32(float value);
/// The same for a double.
std::string format_float64(double value);

/// Compact JSON text of a free-form value (keys sorted).
std::string to_compact(const nlohmann::json& value);

}  // namespace quorvel::json
