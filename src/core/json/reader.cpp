/*
 * Parses JSON text for the record readers and for free-form values, using one DOM parser, one
 * On-Demand parser and one padded input buffer per thread, all kept and reused from parse to
 * parse. read_padded first parses the whole document with the DOM parser and passes its object or
 * array root to the caller's DOM reader. Only on a number error does it iterate the same bytes
 * again with the On-Demand parser, call the second reader, and then require that nothing follows
 * the value. walk checks, and when asked builds, On-Demand values; build converts DOM elements;
 * the adapter functions turn simdjson error codes into the program's messages.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvel::json::detail {
namespace {

// Strips spaces, tabs and line breaks from the end, so a token such as "12 \n" becomes "12" before
// is_json_number, which demands that every character be consumed.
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
    // A leading zero takes exactly one digit, so "012" stops at i = 1 and fails the final length
    // check, while "0" and "-0" pass.
    if (s[i] == '0')
        ++i;
    else
        while (i < s.size() && is_digit(s[i])) ++i;
    // `integer` is written only once a first digit is seen; an early false return leaves it as the
    // caller set it.
    integer = true;
    if (i < s.size() && s[i] == '.') {
        integer = false;
        ++i;
        // A dot must be followed by a digit: "1." is rejected, "1.5" sets integer to false.
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // The exponent needs a digit after its optional sign: "1e+" fails, "1E-3" passes.
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    // Any leftover character fails the whole token, so "1.5x" returns false.
    return i == s.size();
}

// Walks one On-Demand value of any kind, checking it fully; builds it into `out` when given.
// V is od::value or od::document (a top-level scalar is only reachable as a document).
template <class V>
Status walk(V& v, int depth, nlohmann::json* out) {
    od::json_type type;
    // `depth` is the level of the value being walked; containers check it before opening and give
    // their children depth + 1, so starting at 1 a container at level 129 is refused.
    if (auto e = v.type().get(type)) return simd_error(e);
    switch (type) {
        case od::json_type::object: {
            if (depth > MAX_DEPTH) return depth_error();
            od::object object;
            if (auto e = v.get_object().get(object)) return simd_error(e);
            // The target is reset to an empty object before the members, so "{}" still yields an
            // object rather than null.
            if (out) *out = nlohmann::json::object();
            for (auto item : object) {
                od::field field;
                if (auto e = std::move(item).get(field)) return simd_error(e);
                std::string_view key;
                if (Status s = field_key(field, key); !s) return s;
                // Without `out` the slot stays null and the subtree is only checked. With it,
                // operator[] creates or reuses the key's entry, so a repeated key overwrites the
                // earlier value.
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
                // emplace_back appends a null element that the recursive call then fills in place.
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
            // The document's raw_json_token returns a result that must be unpacked, while a
            // value's returns the view directly.
            if constexpr (std::is_same_v<V, od::document>) {
                if (auto e = v.raw_json_token().get(token)) return simd_error(e);
            } else {
                token = v.raw_json_token();
            }
            token = trim_right(token);
            bool integer = false;
            // The grammar check runs even when only skipping, so a skipped malformed number still
            // fails.
            if (!is_json_number(token, integer)) return fail("invalid number");
            if (!out) return {};
            // int64 is tried first, then uint64: 18446744073709551615 fails int64 and fits uint64,
            // while 18446744073709551616 fails both and goes on to strtod, becoming about 1.8e19.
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
            // Integers beyond 64 bits become doubles, as in a JSON reader without big numbers.
            const std::string copy(token);
            // The token is a view and not null-terminated, hence the std::string copy for strtod.
            const double d = std::strtod(copy.c_str(), nullptr);
            // An exponent too large for a double, such as 1e400, gives infinity and is rejected.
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
            // A token classified as null that is not exactly the literal is reported as an invalid
            // literal.
            if (!null) return fail("invalid literal");
            if (out) *out = nullptr;
            return {};
        }
    }
    return fail("invalid value");
}

// Builds a free-form value from a DOM element (already validated by the parser).
Status build(DomValue v, int depth, nlohmann::json& out) {
    using T = simdjson::dom::element_type;
    // The DOM parser has already validated the bytes, so only the depth limit is checked here;
    // depth follows the same rule as in walk.
    switch (v.type()) {
        case T::OBJECT: {
            if (depth > MAX_DEPTH) return depth_error();
            out = nlohmann::json::object();
            for (auto member : simdjson::dom::object(v))
                if (Status s = build(member.value, depth + 1, out[std::string(member.key)]); !s)
                    return s;
            return {};
        }
        case T::ARRAY: {
            if (depth > MAX_DEPTH) return depth_error();
            out = nlohmann::json::array();
            for (DomValue element : simdjson::dom::array(v))
                if (Status s = build(element, depth + 1, out.emplace_back()); !s) return s;
            return {};
        }
        case T::STRING:
            out = std::string(std::string_view(v));
            return {};
        // The DOM has already sorted numbers into int64, uint64 and double, so no token is
        // reparsed.
        case T::INT64:
            out = int64_t(v);
            return {};
        case T::UINT64:
            out = uint64_t(v);
            return {};
        case T::DOUBLE:
            out = double(v);
            return {};
        case T::BOOL:
            out = bool(v);
            return {};
        case T::NULL_VALUE:
            out = nullptr;
            return {};
    }
    return fail("invalid value");
}

// The input copied into a buffer with the zeroed tail the parser reads past the end.
class PaddedBuffer {
  public:
    size_t capacity() const { return capacity_; }
    // Copies `text` into a reused buffer and zeroes the padding bytes after it, returning a view
    // that declares the full capacity as available.
    simdjson::padded_string_view fill(std::string_view text) {
        const size_t need = text.size() + simdjson::SIMDJSON_PADDING;
        // The buffer grows only when too small, to 1.5 times the need, and never shrinks here; the
        // old contents are dropped, since every call rewrites them.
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

// One per thread through thread_parsers; string views from a parse point into these buffers until
// the next parse on the same thread.
struct ThreadParsers {
    simdjson::dom::parser dom;
    od::parser on_demand;
    PaddedBuffer buffer;
};

ThreadParsers& thread_parsers() {
    thread_local ThreadParsers p;
    return p;
}

// True when the whole document has been consumed.
bool at_end(od::document& doc) {
    // Any other outcome, including a valid location, means tokens remain after the value.
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

Status read_padded(simdjson::padded_string_view input, RootReader read) {
    auto& p = thread_parsers();
    // The DOM parser's max_depth admits exactly that many nested levels; it alone checks the
    // depth of skipped values on this path.
    if (input.length() > p.dom.capacity() || p.dom.max_depth() != MAX_DEPTH) {
        // At least 64 KiB, so a 2 KB document gets 64 KiB and later small documents reuse it; a
        // 100 KB document gets exactly 100 KB.
        const size_t capacity = std::max<size_t>(input.length(), 64 * 1024);
        if (auto e = p.dom.allocate(capacity, MAX_DEPTH)) return simd_error(e);
    }
    DomValue root;
    // The input is already padded, so the parser is told not to copy it.
    const auto error = p.dom.parse(input.data(), input.length(), false).get(root);
    if (!error) {
        using T = simdjson::dom::element_type;
        // Top-level scalars are refused; records are only objects or arrays.
        if (root.type() != T::OBJECT && root.type() != T::ARRAY)
            return fail("invalid type: expected an object");
        return read.dom(root);
    }
    // Only a number error is retried; every other DOM error is final.
    if (error != simdjson::NUMBER_ERROR) return simd_error(error);

    // Perhaps an integer beyond 64 bits, which is fine where we skip it: read it again lazily.
    od::document doc;
    if (auto e = p.on_demand.iterate(input).get(doc)) return simd_error(e);
    od::value value;
    if (auto e = doc.get_value().get(value)) {
        // A top-level scalar gets the same message as on the DOM path.
        if (e == simdjson::SCALAR_DOCUMENT_AS_VALUE)
            return fail("invalid type: expected an object");
        return simd_error(e);
    }
    if (Status s = read.on_demand(value); !s) return s;
    // The trailing check follows the reader, because On-Demand only reaches the end once the value
    // has been consumed.
    if (!at_end(doc)) return fail("trailing characters");
    return {};
}

}  // namespace

Status simd_error(simdjson::error_code code) {
    switch (code) {
        case simdjson::STRING_ERROR:
            return fail("invalid string (bad escape or lone surrogate)");
        case simdjson::UTF8_ERROR:
            return fail("invalid UTF-8");
        case simdjson::UNESCAPED_CHARS:
            return fail("control character in a string");
        case simdjson::NUMBER_ERROR:
            return fail("invalid number");
        case simdjson::NUMBER_OUT_OF_RANGE:
            return fail("number out of range");
        case simdjson::DEPTH_ERROR:
            return depth_error();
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
            // Codes without their own wording keep simdjson's message.
            return fail(simdjson::error_message(code));
    }
}

Status depth_error() {
    return fail("recursion limit exceeded");
}

Status type_error(simdjson::error_code e, const char* expected) {
    // Only a type mismatch names the expected type; other errors, such as a malformed number, pass
    // through simd_error.
    if (e == simdjson::INCORRECT_TYPE)
        return fail(fmt::format("invalid type: expected {}", expected));
    return simd_error(e);
}

Status field_key(od::field& field, std::string_view& key) {
    // `raw` points at the key's text after its opening quote; the scan stops at the closing quote
    // or at the first backslash.
    const char* raw = field.key().raw();
    const char* p = raw;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') {
        // A key without escapes is a view into the input, with no copy or unescaping; "a\"b"
        // instead reaches the backslash at index 1 and is unescaped below.
        key = std::string_view(raw, static_cast<size_t>(p - raw));
        return {};
    }
    if (auto e = field.unescaped_key().get(key)) return simd_error(e);
    return {};
}

Status kind_of(od::value& v, Kind& kind) {
    od::json_type type;
    if (auto e = v.type().get(type)) return simd_error(e);
    switch (type) {
        case od::json_type::object:
            kind = Kind::Object;
            break;
        case od::json_type::array:
            kind = Kind::Array;
            break;
        case od::json_type::string:
            kind = Kind::String;
            break;
        case od::json_type::number:
            kind = Kind::Number;
            break;
        case od::json_type::boolean:
            kind = Kind::Boolean;
            break;
        case od::json_type::null:
            kind = Kind::Null;
            break;
    }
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

Status read_int64(DomValue& v, int64_t& out) {
    // A DOM UINT64 element already exceeds int64, so it is reported with its value, as in "integer
    // 9223372036854775808 out of range", rather than as a type error.
    if (v.type() == simdjson::dom::element_type::UINT64)
        return fail(fmt::format("integer {} out of range", uint64_t(v)));
    if (auto e = v.get_int64().get(out)) return type_error(e, "an integer");
    return {};
}

Status read_uint64(od::value& v, uint64_t& out) {
    if (auto e = v.get_uint64().get(out)) return type_error(e, "an unsigned integer");
    return {};
}

Status read_uint64(DomValue& v, uint64_t& out) {
    // A negative integer is a type mismatch for an unsigned field: -1 gives "expected an unsigned
    // integer".
    if (v.type() == simdjson::dom::element_type::INT64 && int64_t(v) < 0)
        return fail("invalid type: expected an unsigned integer");
    if (auto e = v.get_uint64().get(out)) return type_error(e, "an unsigned integer");
    return {};
}

Status read_double(od::value& v, double& out) {
    if (auto e = v.get_double().get(out)) return type_error(e, "a number");
    return {};
}

Status is_null(od::value& v, bool& null) {
    if (auto e = v.is_null().get(null)) return simd_error(e);
    return {};
}

Status read_free(od::value& v, int depth, nlohmann::json& out) {
    return walk(v, depth, &out);
}
Status read_free(DomValue& v, int depth, nlohmann::json& out) {
    return build(v, depth, out);
}

Status skip_value(od::value& v, int depth) {
    // A null target makes walk check the value without building anything.
    return walk(v, depth, nullptr);
}

Status parse_document(std::string_view text, RootReader read) {
    // Always copies `text` into the thread's padded buffer.
    return read_padded(thread_parsers().buffer.fill(text), read);
}

Status parse_document(const std::string& text, RootReader read) {
    // Spare string capacity serves as the parser's padding, so the text is read in place without a
    // copy.
    if (text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING)
        return read_padded(simdjson::padded_string_view(text.data(), text.size(), text.capacity()),
                           read);
    return parse_document(std::string_view(text), read);
}

}  // namespace quorvel::json::detail

namespace quorvel::json {

void release_big_parse_buffers() {
    // Kept up to a size most documents fit in, so small parses allocate nothing.
    constexpr size_t KEPT_BYTES = size_t{1} << 20;
    auto& p = detail::thread_parsers();
    // Assigning a fresh object drops the grown parser or buffer; the next parse allocates again at
    // the size it needs.
    if (p.dom.capacity() > KEPT_BYTES) p.dom = simdjson::dom::parser{};
    if (p.on_demand.capacity() > KEPT_BYTES) p.on_demand = od::parser{};
    if (p.buffer.capacity() > KEPT_BYTES) p.buffer = detail::PaddedBuffer{};
}

Result<nlohmann::json> parse_value(std::string_view text) {
    auto& p = detail::thread_parsers();
    od::document doc;
    // Unlike parse_document, this iterates the On-Demand document directly, so top-level scalars
    // are accepted.
    if (auto e = p.on_demand.iterate(p.buffer.fill(text)).get(doc)) return detail::simd_error(e);
    nlohmann::json out;
    // Depth starts at 1, as in parse_as, so both entry points share one nesting limit.
    if (Status s = detail::walk(doc, 1, &out); !s) return s;
    if (!detail::at_end(doc)) return fail("trailing characters");
    return out;
}

}  // namespace quorvel::json
