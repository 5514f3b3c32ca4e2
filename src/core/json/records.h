// Records described once, read and written from the same description.
//
// A record type T makes its fields known through a function found by argument-dependent
// lookup, listing them in declared order:
//
//   struct FunctionCall { std::string name; std::string arguments; };
//   constexpr auto json_fields(std::type_identity<FunctionCall>) {
//       return std::tuple{json::field("name", &FunctionCall::name),
//                         json::field("arguments", &FunctionCall::arguments)};
//   }
//
// A field whose member is std::optional may be missing or null when read. Any other field is
// required, unless it is declared with json::field_or_default, in which case a missing key
// keeps the member's default value, or with json::field_if_set: a field added to a record
// after files were written without it, left out when written while it holds its default (so
// records without it are written as before) and missing-means-default when read, also at the
// end of a record written as an array.
//
// Writing follows the declared order (see write_json); reading is in core/json/reader.h.
#pragma once

#include <concepts>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"

namespace quorvel::json {

/// One named member of a record.
template <class Owner, class Member>
struct FieldDesc {
    std::string_view name;
    Member Owner::*member;
    bool defaulted = false;  ///< a missing key keeps the default value
    bool if_set = false;     ///< written only when not the default; may be missing anywhere
};

/// A field: required unless its member is std::optional.
template <class Owner, class Member>
constexpr FieldDesc<Owner, Member> field(std::string_view name, Member Owner::*member) {
    return {name, member, false};
}

/// A field that may be missing when read; the member then keeps its default value.
template <class Owner, class Member>
constexpr FieldDesc<Owner, Member> field_or_default(std::string_view name, Member Owner::*member) {
    return {name, member, true};
}

/// A field written only when it differs from its default (an empty container, false, 0, an
/// absent optional) and read like field_or_default, also when missing from the end of a
/// record written as an array.
template <class Owner, class Member>
constexpr FieldDesc<Owner, Member> field_if_set(std::string_view name, Member Owner::*member) {
    return {name, member, true, true};
}

/// Types with their own JSON form (enumerations, timestamps) specialise this with
///   static void write(Writer&, const T&);
///   static Status read(simdjson::ondemand::value&, T&);   // in a .cpp that includes reader.h
template <class T>
struct Codec;

template <class T>
concept Record = requires {
    json_fields(std::type_identity<T>{});
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

/// How an absent optional field is written.
enum class Absent {
    Omit,  ///< key and value left out (wire records)
    Null,  ///< written as null (the program's files, where every key is always written)
};

template <class T>
void write_json(Writer& w, const T& value, Absent absent);

namespace detail {

// Whether a field_if_set member holds its default value.
template <class M>
bool holds_default(const M& member) {
    if constexpr (is_vector<M>::value || is_string_map<M>::value || std::is_same_v<M, std::string>)
        return member.empty();
    else if constexpr (is_optional<M>::value)
        return !member.has_value();
    else if constexpr (std::equality_comparable<M>)
        return member == M{};
    else
        return false;  // never declared field_if_set
}

template <class T>
void write_record(Writer& w, const T& record, Absent absent) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = record.*(f.member);
                    using M = std::decay_t<decltype(member)>;
                    if (f.if_set && holds_default(member)) return;
                    if constexpr (is_optional<M>::value) {
                        if (!member) {
                            if (absent == Absent::Null) w.key(f.name).null();
                            return;
                        }
                    }
                    w.key(f.name);
                    write_json(w, member, absent);
                }(),
                ...);
        },
        json_fields(std::type_identity<T>{}));
    w.end_object();
}

}  // namespace detail

/// Writes any supported value: text, bool, integers, float, double, optional, vector, map of
/// text to values, free-form nlohmann::json, records and types with a Codec.
template <class T>
void write_json(Writer& w, const T& value, Absent absent) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.integer(value);
    } else if constexpr (std::is_integral_v<T>) {
        w.unsigned_integer(value);
    } else if constexpr (std::is_same_v<T, float>) {
        w.float32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.float64(value);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        w.value(value);
    } else if constexpr (is_optional<T>::value) {
        if (value)
            write_json(w, *value, absent);
        else
            w.null();
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (const auto& item : value) write_json(w, item, absent);
        w.end_array();
    } else if constexpr (is_string_map<T>::value) {
        w.begin_object();
        for (const auto& [k, item] : value) {
            w.key(k);
            write_json(w, item, absent);
        }
        w.end_object();
    } else if constexpr (Record<T>) {
        detail::write_record(w, value, absent);
    } else {
        Codec<T>::write(w, value);
    }
}

/// The JSON text of a value in the given style.
template <class T>
std::string to_json(const T& value, Style style = Style::Compact, Absent absent = Absent::Omit) {
    Writer w(style);
    write_json(w, value, absent);
    return w.take();
}

}  // namespace quorvel::json
