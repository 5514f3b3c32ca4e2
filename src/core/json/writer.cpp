#include "core/json/writer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace quorvel::json {
namespace {

constexpr char HEX[] = "0123456789abcdef";

template <class F>
std::string format_float(F value) {
    if (!std::isfinite(value)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t run_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xf]);
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out.push_back('"');
}

std::string format_float32(float value) {
    return format_float(value);
}
std::string format_float64(double value) {
    return format_float(value);
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (style_ == Style::Pretty) newline_indent();
}

void Writer::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    has_items_.push_back(false);
}

void Writer::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (style_ == Style::Pretty && had_items) newline_indent();
    out_.push_back(bracket);
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}
Writer& Writer::end_object() {
    close('}');
    return *this;
}
Writer& Writer::begin_array() {
    open('[');
    return *this;
}
Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::integer(int64_t value) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    return *this;
}

Writer& Writer::float32(float value) {
    before_value();
    out_ += format_float32(value);
    return *this;
}

Writer& Writer::float64(double value) {
    before_value();
    out_ += format_float64(value);
    return *this;
}

Writer& Writer::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::object:
            begin_object();
            for (const auto& [k, item] : v.items()) key(k).value(item);
            return end_object();
        case T::array:
            begin_array();
            for (const auto& item : v) value(item);
            return end_array();
        case T::string:
            return string(v.get_ref<const std::string&>());
        case T::boolean:
            return boolean(v.get<bool>());
        case T::number_integer:
            return integer(v.get<int64_t>());
        case T::number_unsigned:
            return unsigned_integer(v.get<uint64_t>());
        case T::number_float:
            return float64(v.get<double>());
        case T::null:
        case T::binary:
        case T::discarded:
            return null();
    }
    return null();
}

std::string to_compact(const nlohmann::json& value) {
    Writer w;
    w.value(value);
    return w.take();
}

}  // namespace quorvel::json
