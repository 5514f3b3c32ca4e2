#include "core/json/reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvel::json::detail {
namespace {

std::string_view trim_right(std::string_view s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// JSON number grammar; sets `integer` when there is no fraction and no exponent.
bool is_json_number(std::string_view s, bool& integer) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !is_digit(s[i])) return false;
    if (s[i] == '0')
        ++i;
    else
        while (i < s.size() && is_digit(s[i])) ++i;
    integer = true;
    if (i < s.size() && s[i] == '.') {
        integer = false;
        ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    return i == s.size();
}

Status type_error(simdjson::error_code e, const char* expected) {
    if (e == simdjson::INCORRECT_TYPE)
        return fail(fmt::format("invalid type: expected {}", expected));
    return simd_error(e);
}

// Walks one value of any kind, checking it fully; builds it into `out` when given.
// V is od::value or od::document (a top-level scalar is only reachable as a document).
template <class V>
Status walk(V& v, int depth, nlohmann::json* out) {
    od::json_type type;
    if (auto e = v.type().get(type)) return simd_error(e);
    switch (type) {
        case od::json_type::object: {
            if (depth > MAX_DEPTH) return depth_error();
            od::object object;
            if (auto e = v.get_object().get(object)) return simd_error(e);
            if (out) *out = nlohmann::json::object();
            for (auto item : object) {
                od::field field;
                if (auto e = std::move(item).get(field)) return simd_error(e);
                std::string_view key;
                if (Status s = field_key(field, key); !s) return s;
                nlohmann::json* slot = out ? &(*out)[std::string(key)] : nullptr;
                if (Status s = walk(field.value(), depth + 1, slot); !s) return s;
            }
            return {};
        }
        case od::json_type::array: {
            if (depth > MAX_DEPTH) return depth_error();
            od::array array;
            if (auto e = v.get_array().get(array)) return simd_error(e);
            if (out) *out = nlohmann::json::array();
            for (auto item : array) {
                od::value element;
                if (auto e = std::move(item).get(element)) return simd_error(e);
                nlohmann::json* slot = out ? &out->emplace_back() : nullptr;
                if (Status s = walk(element, depth + 1, slot); !s) return s;
            }
            return {};
        }
        case od::json_type::string: {
            std::string_view text;
            if (auto e = v.get_string().get(text)) return simd_error(e);
            if (out) *out = std::string(text);
            return {};
        }
        case od::json_type::number: {
            std::string_view token;
            if constexpr (std::is_same_v<V, od::document>) {
                if (auto e = v.raw_json_token().get(token)) return simd_error(e);
            } else {
                token = v.raw_json_token();
            }
            token = trim_right(token);
            bool integer = false;
            if (!is_json_number(token, integer)) return fail("invalid number");
            if (!out) return {};
            if (integer) {
                int64_t i;
                if (!v.get_int64().get(i)) {
                    *out = i;
                    return {};
                }
                uint64_t u;
                if (!v.get_uint64().get(u)) {
                    *out = u;
                    return {};
                }
            }
            // Integers beyond 64 bits become doubles, as a JSON reader without big numbers does.
            std::string copy(token);
            char* end = nullptr;
            double d = std::strtod(copy.c_str(), &end);
            if (!std::isfinite(d)) return fail("number out of range");
            *out = d;
            return {};
        }
        case od::json_type::boolean: {
            bool b;
            if (auto e = v.get_bool().get(b)) return simd_error(e);
            if (out) *out = b;
            return {};
        }
        case od::json_type::null: {
            bool null = false;
            if (auto e = v.is_null().get(null)) return simd_error(e);
            if (!null) return fail("invalid literal");
            if (out) *out = nullptr;
            return {};
        }
    }
    return fail("invalid value");
}

// The input copied into a buffer with the zeroed tail the parser reads past the end.
class PaddedBuffer {
  public:
    simdjson::padded_string_view fill(std::string_view text) {
        const size_t need = text.size() + simdjson::SIMDJSON_PADDING;
        if (need > capacity_) {
            capacity_ = need + need / 2;
            data_ = std::make_unique<char[]>(capacity_);
        }
        std::memcpy(data_.get(), text.data(), text.size());
        std::memset(data_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return simdjson::padded_string_view(data_.get(), text.size(), capacity_);
    }

  private:
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
};

struct ThreadParser {
    od::parser parser;
    PaddedBuffer buffer;
};

ThreadParser& thread_parser() {
    thread_local ThreadParser p;
    return p;
}

// True when the whole document has been consumed.
bool at_end(od::document& doc) {
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

Status simd_error(simdjson::error_code code) {
    switch (code) {
        case simdjson::STRING_ERROR:
            return fail("invalid string (bad escape or lone surrogate)");
        case simdjson::UTF8_ERROR:
            return fail("invalid UTF-8");
        case simdjson::NUMBER_ERROR:
            return fail("invalid number");
        case simdjson::NUMBER_OUT_OF_RANGE:
            return fail("number out of range");
        case simdjson::TAPE_ERROR:
        case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
            return fail("invalid JSON structure");
        case simdjson::UNCLOSED_STRING:
            return fail("EOF while parsing a string");
        case simdjson::EMPTY:
            return fail("EOF while parsing a value");
        case simdjson::T_ATOM_ERROR:
        case simdjson::F_ATOM_ERROR:
        case simdjson::N_ATOM_ERROR:
            return fail("invalid literal");
        default:
            return fail(simdjson::error_message(code));
    }
}

Status field_key(od::field& field, std::string_view& key) {
    const char* raw = field.key().raw();
    const char* p = raw;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') {
        key = std::string_view(raw, static_cast<size_t>(p - raw));
        return {};
    }
    if (auto e = field.unescaped_key().get(key)) return simd_error(e);
    return {};
}

Status depth_error() {
    return fail("recursion limit exceeded");
}

Status read_string(od::value& v, std::string& out) {
    std::string_view text;
    if (Status s = read_string_view(v, text); !s) return s;
    out.assign(text);
    return {};
}

Status read_string_view(od::value& v, std::string_view& out) {
    if (auto e = v.get_string().get(out)) return type_error(e, "a string");
    return {};
}

Status read_bool(od::value& v, bool& out) {
    if (auto e = v.get_bool().get(out)) return type_error(e, "a boolean");
    return {};
}

Status read_int64(od::value& v, int64_t& out) {
    if (auto e = v.get_int64().get(out)) return type_error(e, "an integer");
    return {};
}

Status read_uint64(od::value& v, uint64_t& out) {
    if (auto e = v.get_uint64().get(out)) return type_error(e, "an unsigned integer");
    return {};
}

Status read_double(od::value& v, double& out) {
    if (auto e = v.get_double().get(out)) return type_error(e, "a number");
    return {};
}

Status read_free(od::value& v, int depth, nlohmann::json& out) {
    return walk(v, depth, &out);
}

Status skip_value(od::value& v, int depth) {
    return walk(v, depth, nullptr);
}

namespace {

Status read_document(od::parser& parser, simdjson::padded_string_view input,
                     FunctionRef<Status(od::value&)> read) {
    od::document doc;
    if (auto e = parser.iterate(input).get(doc)) return simd_error(e);
    od::value root;
    if (auto e = doc.get_value().get(root)) {
        if (e == simdjson::SCALAR_DOCUMENT_AS_VALUE)
            return fail("invalid type: expected an object");
        return simd_error(e);
    }
    if (Status s = read(root); !s) return s;
    if (!at_end(doc)) return fail("trailing characters");
    return {};
}

}  // namespace

Status parse_document(std::string_view text, FunctionRef<Status(od::value&)> read) {
    auto& p = thread_parser();
    return read_document(p.parser, p.buffer.fill(text), read);
}

Status parse_document(const std::string& text, FunctionRef<Status(od::value&)> read) {
    auto& p = thread_parser();
    if (text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING)
        return read_document(
            p.parser, simdjson::padded_string_view(text.data(), text.size(), text.capacity()),
            read);
    return read_document(p.parser, p.buffer.fill(text), read);
}

}  // namespace quorvel::json::detail

namespace quorvel::json {

Result<nlohmann::json> parse_value(std::string_view text) {
    auto& p = detail::thread_parser();
    od::document doc;
    if (auto e = p.parser.iterate(p.buffer.fill(text)).get(doc))
        return Error{detail::simd_error(e).error()};
    nlohmann::json out;
    if (Status s = detail::walk(doc, 1, &out); !s) return Error{s.error()};
    if (!detail::at_end(doc)) return fail("trailing characters");
    return out;
}

}  // namespace quorvel::json
