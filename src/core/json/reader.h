// Strict JSON reading of records and free-form values, on top of simdjson.
//
// The rules every reader of the program follows:
//  - whitespace may surround tokens; anything after the top-level value is an error;
//  - keys a record does not list are skipped (their values must still be valid JSON);
//  - a record field given twice is an error: "duplicate field `x`";
//  - a required field that is missing is an error: "missing field `x`";
//  - null means absent for an optional field;
//  - lone surrogates in \u escapes are errors;
//  - integer fields take only integers (no fraction or exponent) within the field's range;
//  - objects and arrays nest at most MAX_DEPTH levels;
//  - a record may also come as an array of exactly its fields, in declared order.
//
// A document is first parsed whole by simdjson's DOM parser (validating, fast); only when that
// fails on a number (an integer beyond 64 bits, which the rules accept in skipped and free-form
// values) is it read again with the On-Demand parser. Both feed the same templates below
// through two small value adapters, so the rules are written once.
//
// Include this only from .cpp files: it brings in simdjson.
//
// Example:
//   Result<StreamChunk> chunk = json::parse<StreamChunk>(R"({"id":"a",...})");
#pragma once

#include <simdjson.h>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/json/records.h"
#include "core/result.h"

namespace quorvel::json {

namespace od = simdjson::ondemand;
using DomValue = simdjson::dom::element;

/// The deepest nesting of objects and arrays accepted.
inline constexpr int MAX_DEPTH = 128;

template <class T, class V>
Status read_json(V& v, int depth, T& out);

namespace detail {

enum class Kind { Object, Array, String, Number, Boolean, Null };

Status simd_error(simdjson::error_code code);
Status depth_error();
Status type_error(simdjson::error_code e, const char* expected);

// The value adapters: the same operations for an On-Demand value and a DOM element.
Status kind_of(od::value& v, Kind& kind);
Status read_string_view(od::value& v, std::string_view& out);
Status read_bool(od::value& v, bool& out);
Status read_int64(od::value& v, int64_t& out);
Status read_int64(DomValue& v, int64_t& out);
Status read_uint64(od::value& v, uint64_t& out);
Status read_uint64(DomValue& v, uint64_t& out);
Status read_double(od::value& v, double& out);
Status is_null(od::value& v, bool& null);
/// Free-form values: objects and arrays nested, keys sorted.
Status read_free(od::value& v, int depth, nlohmann::json& out);
Status read_free(DomValue& v, int depth, nlohmann::json& out);
/// Checks a value we do not keep: it must be valid JSON within the depth limit.
Status skip_value(od::value& v, int depth);
/// The DOM parser has already checked every byte and the depth.
inline Status skip_value(DomValue&, int) {
    return {};
}

inline Status kind_of(DomValue& v, Kind& kind) {
    using T = simdjson::dom::element_type;
    switch (v.type()) {
        case T::OBJECT:
            kind = Kind::Object;
            break;
        case T::ARRAY:
            kind = Kind::Array;
            break;
        case T::STRING:
            kind = Kind::String;
            break;
        case T::BOOL:
            kind = Kind::Boolean;
            break;
        case T::NULL_VALUE:
            kind = Kind::Null;
            break;
        default:
            kind = Kind::Number;
            break;
    }
    return {};
}

inline Status read_string_view(DomValue& v, std::string_view& out) {
    if (auto e = v.get_string().get(out)) return type_error(e, "a string");
    return {};
}

inline Status read_bool(DomValue& v, bool& out) {
    if (auto e = v.get_bool().get(out)) return type_error(e, "a boolean");
    return {};
}

inline Status read_double(DomValue& v, double& out) {
    if (auto e = v.get_double().get(out)) return type_error(e, "a number");
    return {};
}

inline Status is_null(DomValue& v, bool& null) {
    null = v.is_null();
    return {};
}

/// The key of an On-Demand field, unescaped only when it holds an escape.
Status field_key(od::field& field, std::string_view& key);

/// Calls f(key, value) for each member of an object (an error if `v` is not one).
template <class F>
Status for_each_field(od::value& v, F&& f) {
    od::object object;
    if (auto e = v.get_object().get(object)) return type_error(e, "an object");
    for (auto item : object) {
        od::field field;
        if (auto e = std::move(item).get(field)) return simd_error(e);
        std::string_view key;
        if (Status s = field_key(field, key); !s) return s;
        if (Status s = f(key, field.value()); !s) return s;
    }
    return {};
}

template <class F>
Status for_each_field(DomValue& v, F&& f) {
    simdjson::dom::object object;
    if (auto e = v.get_object().get(object)) return type_error(e, "an object");
    for (auto member : object) {
        DomValue value = member.value;
        if (Status s = f(member.key, value); !s) return s;
    }
    return {};
}

/// Calls f(element) for each element of an array.
template <class F>
Status for_each_element(od::value& v, F&& f) {
    od::array array;
    if (auto e = v.get_array().get(array)) return type_error(e, "an array");
    for (auto item : array) {
        od::value element;
        if (auto e = std::move(item).get(element)) return simd_error(e);
        if (Status s = f(element); !s) return s;
    }
    return {};
}

template <class F>
Status for_each_element(DomValue& v, F&& f) {
    simdjson::dom::array array;
    if (auto e = v.get_array().get(array)) return type_error(e, "an array");
    for (DomValue element : array)
        if (Status s = f(element); !s) return s;
    return {};
}

/// A non-owning callable reference; avoids std::function's allocation on hot paths.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
  public:
    template <class F>
    FunctionRef(F& f)
        : obj_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
    R operator()(A... a) const { return call_(obj_, a...); }

  private:
    void* obj_;
    R (*call_)(void*, A...);
};

/// Readers of the top-level value, one per front end.
struct RootReader {
    FunctionRef<Status(DomValue&)> dom;
    FunctionRef<Status(od::value&)> on_demand;
};

/// Parses `text` as one document (an object or array at the top) and hands it to the reader.
Status parse_document(std::string_view text, RootReader read);
/// As above, reading in place when `text` has spare capacity for the parser's padding.
Status parse_document(const std::string& text, RootReader read);

template <class T>
constexpr auto fields_of = json_fields(std::type_identity<T>{});

template <class T>
constexpr size_t field_count = std::tuple_size_v<std::remove_const_t<decltype(fields_of<T>)>>;

template <class T, size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields_of<T>).name...};
}

template <class T, size_t... I>
constexpr uint64_t required_mask(std::index_sequence<I...>) {
    uint64_t mask = 0;
    ((mask |= (!is_optional<std::decay_t<decltype(std::declval<T&>().*
                                                  (std::get<I>(fields_of<T>).member))>>::value &&
                       !std::get<I>(fields_of<T>).defaulted
                   ? uint64_t{1} << I
                   : 0)),
     ...);
    return mask;
}

// How many leading elements a record written as an array must have: fields declared with
// field_if_set may be missing from its end (they were added after such records were written).
template <class T, size_t... I>
constexpr size_t array_minimum(std::index_sequence<I...>) {
    size_t minimum = 0;
    ((minimum = std::get<I>(fields_of<T>).if_set ? minimum : I + 1), ...);
    return minimum;
}

template <class T, class V, size_t... I>
Status read_field_at(size_t index, V& v, int depth, T& out, std::index_sequence<I...>) {
    Status status;
    ((index == I ? (void)(status = read_json(v, depth, out.*(std::get<I>(fields_of<T>).member)))
                 : (void)0),
     ...);
    return status;
}

template <class T, class V>
Status read_record(V& v, int depth, T& out) {
    constexpr size_t N = field_count<T>;
    static_assert(N <= 64);
    using Seq = std::make_index_sequence<N>;
    static constexpr auto names = field_names<T>(Seq{});
    if (depth > MAX_DEPTH) return depth_error();

    Kind kind;
    if (Status s = kind_of(v, kind); !s) return s;
    if (kind == Kind::Object) {
        uint64_t seen = 0;
        Status s = for_each_field(v, [&](std::string_view key, V& value) -> Status {
            size_t index = 0;
            while (index < N && names[index] != key) ++index;
            if (index == N) return skip_value(value, depth + 1);
            if (seen & (uint64_t{1} << index))
                return fail(fmt::format("duplicate field `{}`", key));
            seen |= uint64_t{1} << index;
            return read_field_at(index, value, depth + 1, out, Seq{});
        });
        if (!s) return s;
        constexpr uint64_t required = required_mask<T>(Seq{});
        if (uint64_t missing = required & ~seen) {
            size_t index = 0;
            while (!(missing & (uint64_t{1} << index))) ++index;
            return fail(fmt::format("missing field `{}`", names[index]));
        }
        return {};
    }
    if (kind == Kind::Array) {
        size_t index = 0;
        Status s = for_each_element(v, [&](V& element) -> Status {
            if (index == N) return fail(fmt::format("invalid length, expected {} elements", N));
            return read_field_at(index++, element, depth + 1, out, Seq{});
        });
        if (!s) return s;
        if (index < array_minimum<T>(Seq{}))
            return fail(fmt::format("invalid length {}, expected {} elements", index, N));
        return {};
    }
    return fail("invalid type: expected an object");
}

template <class I, class V>
Status read_integer(V& v, I& out) {
    if constexpr (std::is_signed_v<I>) {
        int64_t x;
        if (Status s = read_int64(v, x); !s) return s;
        if (x < std::numeric_limits<I>::min() || x > std::numeric_limits<I>::max())
            return fail(fmt::format("integer {} out of range", x));
        out = static_cast<I>(x);
    } else {
        uint64_t x;
        if (Status s = read_uint64(v, x); !s) return s;
        if (x > std::numeric_limits<I>::max())
            return fail(fmt::format("integer {} out of range", x));
        out = static_cast<I>(x);
    }
    return {};
}

}  // namespace detail

/// Reads one value of a supported type (see write_json) at nesting level `depth`.
template <class T, class V>
Status read_json(V& v, int depth, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        std::string_view text;
        if (Status s = detail::read_string_view(v, text); !s) return s;
        out.assign(text);
        return {};
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        // A view into the parser's buffers: valid until the next parse on this thread.
        return detail::read_string_view(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::read_bool(v, out);
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer(v, out);
    } else if constexpr (std::is_same_v<T, float>) {
        double x = 0;
        if (Status s = detail::read_double(v, x); !s) return s;
        // A value beyond float range would be written back as null and lost on the next read.
        if (std::abs(x) > std::numeric_limits<float>::max())
            return fail("number out of range for a 32-bit float");
        out = static_cast<float>(x);
        return {};
    } else if constexpr (std::is_same_v<T, double>) {
        return detail::read_double(v, out);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return detail::read_free(v, depth, out);
    } else if constexpr (is_optional<T>::value) {
        bool null = false;
        if (Status s = detail::is_null(v, null); !s) return s;
        if (null) {
            out.reset();
            return {};
        }
        out.emplace();
        return read_json(v, depth, *out);
    } else if constexpr (is_vector<T>::value) {
        if (depth > MAX_DEPTH) return detail::depth_error();
        out.clear();
        if constexpr (std::is_same_v<V, DomValue>) {
            simdjson::dom::array array;
            if (!v.get_array().get(array)) out.reserve(array.size());
        }
        return detail::for_each_element(
            v, [&](V& element) { return read_json(element, depth + 1, out.emplace_back()); });
    } else if constexpr (is_string_map<T>::value) {
        if (depth > MAX_DEPTH) return detail::depth_error();
        out.clear();
        return detail::for_each_field(v, [&](std::string_view key, V& value) {
            return read_json(value, depth + 1, out[std::string(key)]);
        });
    } else if constexpr (Record<T>) {
        return detail::read_record(v, depth, out);
    } else {
        return Codec<T>::read(v, out);
    }
}

template <class T, class Text>
Result<T> parse_as(const Text& text) {
    Result<T> result{T{}};  // read in place: no moves of the finished record
    auto dom = [&result](DomValue& v) { return read_json(v, 1, *result); };
    auto on_demand = [&result](od::value& v) {
        *result = T{};  // a second reading after the first gave up part-way
        return read_json(v, 1, *result);
    };
    if (Status s = detail::parse_document(text, {dom, on_demand}); !s) return s;
    return result;
}

/// Parses `text` as one record (or list of records) of type T under the strict rules.
template <class T>
Result<T> parse(std::string_view text) {
    return parse_as<T>(text);
}

/// As parse(text); a string with SIMDJSON_PADDING bytes of spare capacity is read in place.
template <class T, class S>
requires std::same_as<S, std::string> Result<T> parse(const S& text) {
    return parse_as<T>(text);
}

/// Parses any JSON text (scalars included) into a free-form value, objects with sorted keys.
Result<nlohmann::json> parse_value(std::string_view text);

/// Gives back the buffers this thread's parser grew for a big document (string views from its
/// last parse become invalid). A parser keeps its buffers for the next parse, and the pages a
/// document filled stay resident while the thread lives: after a long conversation's file
/// (read on a pool thread) that is tens of MiB held for nothing.
void release_big_parse_buffers();

}  // namespace quorvel::json
