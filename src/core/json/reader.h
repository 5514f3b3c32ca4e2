// Strict JSON reading of records and free-form values, on top of simdjson's On-Demand parser.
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

/// The deepest nesting of objects and arrays accepted.
inline constexpr int MAX_DEPTH = 128;

template <class T>
Status read_json(od::value& v, int depth, T& out);

namespace detail {

Status simd_error(simdjson::error_code code);
Status depth_error();
Status read_string(od::value& v, std::string& out);
/// A string value without copying it; valid until the next parse on this thread.
Status read_string_view(od::value& v, std::string_view& out);
Status read_bool(od::value& v, bool& out);
Status read_int64(od::value& v, int64_t& out);
Status read_uint64(od::value& v, uint64_t& out);
Status read_double(od::value& v, double& out);
Status read_free(od::value& v, int depth, nlohmann::json& out);
/// Checks a value we do not keep: it must be valid JSON within the depth limit.
Status skip_value(od::value& v, int depth);
/// The key of an object field, unescaped only when it holds an escape (the common case needs no
/// copy: the parser has already checked the key's bytes).
Status field_key(od::field& field, std::string_view& key);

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

/// Parses `text` as one document and hands its top-level value (an object or array) to `read`;
/// then checks nothing follows it.
Status parse_document(std::string_view text, FunctionRef<Status(od::value&)> read);
/// As above, reading in place when `text` has spare capacity for the parser's padding.
Status parse_document(const std::string& text, FunctionRef<Status(od::value&)> read);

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

template <class T, size_t... I>
Status read_field_at(size_t index, od::value& v, int depth, T& out, std::index_sequence<I...>) {
    Status status;
    ((index == I ? (void)(status = read_json(v, depth, out.*(std::get<I>(fields_of<T>).member)))
                 : (void)0),
     ...);
    return status;
}

template <class T>
Status read_record(od::value& v, int depth, T& out) {
    constexpr size_t N = field_count<T>;
    static_assert(N <= 64);
    using Seq = std::make_index_sequence<N>;
    static constexpr auto names = field_names<T>(Seq{});
    if (depth > MAX_DEPTH) return depth_error();

    od::json_type type;
    if (auto e = v.type().get(type)) return simd_error(e);
    if (type == od::json_type::object) {
        od::object object;
        if (auto e = v.get_object().get(object)) return simd_error(e);
        uint64_t seen = 0;
        for (auto item : object) {
            od::field field;
            if (auto e = std::move(item).get(field)) return simd_error(e);
            std::string_view key;
            if (Status s = field_key(field, key); !s) return s;
            size_t index = 0;
            while (index < N && names[index] != key) ++index;
            if (index == N) {
                if (Status s = skip_value(field.value(), depth + 1); !s) return s;
                continue;
            }
            if (seen & (uint64_t{1} << index))
                return fail(fmt::format("duplicate field `{}`", key));
            seen |= uint64_t{1} << index;
            if (Status s = read_field_at(index, field.value(), depth + 1, out, Seq{}); !s) return s;
        }
        constexpr uint64_t required = required_mask<T>(Seq{});
        if (uint64_t missing = required & ~seen) {
            size_t index = 0;
            while (!(missing & (uint64_t{1} << index))) ++index;
            return fail(fmt::format("missing field `{}`", names[index]));
        }
        return {};
    }
    if (type == od::json_type::array) {
        od::array array;
        if (auto e = v.get_array().get(array)) return simd_error(e);
        size_t index = 0;
        for (auto item : array) {
            od::value element;
            if (auto e = std::move(item).get(element)) return simd_error(e);
            if (index == N) return fail(fmt::format("invalid length, expected {} elements", N));
            if (Status s = read_field_at(index, element, depth + 1, out, Seq{}); !s) return s;
            ++index;
        }
        if (index != N)
            return fail(fmt::format("invalid length {}, expected {} elements", index, N));
        return {};
    }
    return fail("invalid type: expected an object");
}

template <class I>
Status read_integer(od::value& v, I& out) {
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
template <class T>
Status read_json(od::value& v, int depth, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return detail::read_string(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::read_bool(v, out);
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer(v, out);
    } else if constexpr (std::is_same_v<T, float>) {
        double x;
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
        if (auto e = v.is_null().get(null)) return detail::simd_error(e);
        if (null) {
            out.reset();
            return {};
        }
        out.emplace();
        return read_json(v, depth, *out);
    } else if constexpr (is_vector<T>::value) {
        if (depth > MAX_DEPTH) return detail::depth_error();
        od::array array;
        if (auto e = v.get_array().get(array))
            return e == simdjson::INCORRECT_TYPE ? fail("invalid type: expected an array")
                                                 : detail::simd_error(e);
        out.clear();
        size_t count = 0;
        if (!array.count_elements().get(count)) out.reserve(count);
        for (auto item : array) {
            od::value element;
            if (auto e = std::move(item).get(element)) return detail::simd_error(e);
            if (Status s = read_json(element, depth + 1, out.emplace_back()); !s) return s;
        }
        return {};
    } else if constexpr (is_string_map<T>::value) {
        if (depth > MAX_DEPTH) return detail::depth_error();
        od::object object;
        if (auto e = v.get_object().get(object))
            return e == simdjson::INCORRECT_TYPE ? fail("invalid type: expected an object")
                                                 : detail::simd_error(e);
        out.clear();
        for (auto item : object) {
            od::field field;
            if (auto e = std::move(item).get(field)) return detail::simd_error(e);
            std::string_view key;
            if (Status s = detail::field_key(field, key); !s) return s;
            auto& slot = out[std::string(key)];
            if (Status s = read_json(field.value(), depth + 1, slot); !s) return s;
        }
        return {};
    } else if constexpr (Record<T>) {
        return detail::read_record(v, depth, out);
    } else {
        return Codec<T>::read(v, out);
    }
}

/// Parses `text` as one record (or list of records) of type T under the strict rules.
template <class T, class Text>
Result<T> parse_as(const Text& text) {
    Result<T> result{T{}};  // read in place: no moves of the finished record
    auto read = [&result](od::value& v) { return read_json(v, 1, *result); };
    if (Status s = detail::parse_document(text, read); !s) return Error{s.error()};
    return result;
}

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

}  // namespace quorvel::json
