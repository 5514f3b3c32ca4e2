/*
 * Tests the strict JSON reader. parse<T> fills a struct from the field list that json_fields
 * returns for it, found through a std::type_identity overload, and parse_value reads any JSON
 * value. A table pins the exact error text for each way a document can be refused. Further tests
 * cover the nesting limit, how values come through, float range and free-form parsing.
 */
#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace quorvel::json {
namespace {

// x must be present and label may be missing or null. count keeps 7 when missing because it is
// declared with field_or_default.
struct Point {
    int32_t x = 0;
    std::optional<std::string> label;
    uint32_t count = 7;
};
// The tuple's order is also the element order when a Point is written as an array, as in
// [5,"l",1]. Such an array needs exactly all three elements, count included.
constexpr auto json_fields(std::type_identity<Point>) {
    return std::tuple{field("x", &Point::x), field("label", &Point::label),
                      field_or_default("count", &Point::count)};
}

struct Shape {
    std::string name;
    std::vector<Point> points;
    std::optional<Point> origin;
    // Holds any JSON value whole and keeps its default when the document has no extra field.
    nlohmann::json extra;
};
constexpr auto json_fields(std::type_identity<Shape>) {
    return std::tuple{field("name", &Shape::name), field("points", &Shape::points),
                      field("origin", &Shape::origin), field_or_default("extra", &Shape::extra)};
}

struct Case {
    const char* name;
    const char* text;
    const char* error;  // nullptr: must parse
};

// A failing row shows its JSON text.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.text;
}

class StrictReading : public testing::TestWithParam<Case> {};

TEST_P(StrictReading, AcceptsOrRejectsWithTheRightMessage) {
    const Case& c = GetParam();
    auto r = parse<Shape>(c.text);
    if (c.error == nullptr) {
        // r.error() is read only when r failed, giving the reason a row that should parse did not.
        EXPECT_TRUE(r.ok()) << c.text << ": " << (r ? "" : r.error());
    } else {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Unknown fields are skipped but still checked: their grammar must hold and a lone surrogate
// escape is refused. A number too large for a double still passes there, because skipping checks
// grammar only. Duplicates are found after escapes are decoded, and also after a huge integer.
// Integers refuse fractions and exponents, and range errors quote the number. A top-level array
// fills the record in field order, with null giving an empty origin.
INSTANTIATE_TEST_SUITE_P(
    Table, StrictReading,
    testing::Values(
        Case{"minimal", R"({"name":"a","points":[]})", nullptr},
        Case{"whitespace_around", " \t\r\n{\"name\":\"a\",\"points\":[]} \n", nullptr},
        Case{"text_after_value", R"({"name":"a","points":[]} x)", "invalid JSON structure"},
        Case{"second_document", R"({"name":"a","points":[]}{})", "invalid JSON structure"},
        Case{"duplicate_after_huge_integer",
             R"({"name":"a","points":[],"big":123456789012345678901234567890,"name":"b"})",
             "duplicate field `name`"},
        Case{"huge_float_skipped", R"({"name":"a","points":[],"big":1.5e999})",
             nullptr},  // skipped: grammar only
        Case{
            "unknown_values_skipped",
            R"({"name":"a","points":[],"unknown":{"deep":[1,2.5e3,true,null,"s"]},"n":123456789012345678901234567890})",
            nullptr},
        Case{"bad_skipped_array", R"({"name":"a","points":[],"unknown":[1,,2]})",
             "invalid JSON structure"},
        Case{"leading_zero_skipped", R"({"name":"a","points":[],"unknown":01})", "invalid number"},
        Case{"lone_surrogate_skipped", R"({"name":"a","points":[],"unknown":"\ud800"})",
             "invalid string (bad escape or lone surrogate)"},
        Case{"duplicate_field", R"({"name":"a","points":[],"name":"b"})", "duplicate field `name`"},
        Case{"duplicate_field_escaped_key", R"({"na\u006de":"a","points":[],"name":"b"})",
             "duplicate field `name`"},
        Case{"missing_field", R"({"points":[]})", "missing field `name`"},
        Case{"missing_nested_field", R"({"name":"a","points":[{"label":"l"}]})",
             "missing field `x`"},
        Case{"null_means_absent", R"({"name":"a","points":[{"x":1,"label":null}],"origin":null})",
             nullptr},
        Case{"null_for_required_text", R"({"name":null,"points":[]})",
             "invalid type: expected a string"},
        Case{"fraction_for_integer", R"({"name":"a","points":[{"x":1.0}]})",
             "invalid type: expected an integer"},
        Case{"exponent_for_integer", R"({"name":"a","points":[{"x":1e2}]})",
             "invalid type: expected an integer"},
        Case{"int32_overflow", R"({"name":"a","points":[{"x":2147483648}]})",
             "integer 2147483648 out of range"},
        Case{"int32_minimum", R"({"name":"a","points":[{"x":-2147483648}]})", nullptr},
        Case{"negative_for_unsigned", R"({"name":"a","points":[{"x":0,"count":-1}]})",
             "invalid type: expected an unsigned integer"},
        Case{"uint32_overflow", R"({"name":"a","points":[{"x":0,"count":4294967296}]})",
             "integer 4294967296 out of range"},
        Case{"record_as_array", R"({"name":"a","points":[[5,"l",1]]})", nullptr},
        Case{"record_as_array_with_null", R"({"name":"a","points":[[5,null,1]]})", nullptr},
        Case{"record_array_too_short", R"({"name":"a","points":[[5,"l"]]})",
             "invalid length 2, expected 3 elements"},
        Case{"record_array_too_long", R"({"name":"a","points":[[5,"l",1,2]]})",
             "invalid length, expected 3 elements"},
        Case{"top_level_record_array", R"(["a",[],null,{}])", nullptr},
        Case{"top_level_string", R"("just a string")", "invalid type: expected an object"},
        Case{"object_for_array", R"({"name":"a","points":{}})", "invalid type: expected an array"},
        Case{"invalid_utf8", "{\"name\":\"\xff\",\"points\":[]}", "invalid UTF-8"},
        Case{"empty_text", "", "EOF while parsing a value"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Builds levels nested empty arrays, e.g. nested(3) is "[[[]]]".
std::string nested(int levels) {
    return std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']');
}

TEST(StrictReading, NestingLimitIs128Levels) {
    // The record itself is level 1; "extra" holds the rest.
    const auto doc = [](int levels) {
        // Inside the record's object, extra holds levels - 1 arrays, so doc(128) reaches exactly
        // 128 levels, the deepest accepted.
        return R"({"name":"a","points":[],"extra":)" + nested(levels - 1) + "}";
    };
    EXPECT_TRUE(parse<Shape>(doc(128)).ok());
    auto deep = parse<Shape>(doc(129));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    // Skipped values count too, on both parser paths (an integer beyond 64 bits sends the
    // document to the second one).
    for (const std::string tail : {"}", R"(,"n":123456789012345678901234567890})"}) {
        const auto skipped = [&](int levels) {
            return R"({"name":"a","points":[],"x":)" + nested(levels - 1) + tail;
        };
        EXPECT_TRUE(parse<Shape>(skipped(128)).ok()) << tail;
        // 129 is the first level refused and 200 is well past it; both report the same message.
        for (int levels : {129, 200}) {
            auto r = parse<Shape>(skipped(levels));
            ASSERT_FALSE(r.ok()) << levels << tail;
            EXPECT_EQ(r.error(), "recursion limit exceeded") << levels << tail;
        }
    }
    // For a free-form value the outer array is the first level, so 128 arrays pass and 129 fail.
    EXPECT_TRUE(parse_value(nested(128)).ok());
    EXPECT_FALSE(parse_value(nested(129)).ok());
}

// One document covers escape decoding, a surrogate pair joined into one character, a point written
// as an array with a null label, and extra kept whole.
TEST(StrictReading, ValuesComeThroughIntact) {
    auto r = parse<Shape>(
        R"({"name":"caf\u00e9 \ud83d\ude00","points":[{"x":-3,"label":"q\"\\"},[4,null,9]],"extra":{"b":1,"a":[2.5]}})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->name, "café 😀");
    ASSERT_EQ(r->points.size(), 2u);
    EXPECT_EQ(r->points[0].x, -3);
    EXPECT_EQ(r->points[0].label, "q\"\\");
    EXPECT_EQ(r->points[0].count, 7u);  // missing: keeps its default
    EXPECT_EQ(r->points[1].x, 4);
    EXPECT_FALSE(r->points[1].label.has_value());
    EXPECT_EQ(r->points[1].count, 9u);
    EXPECT_FALSE(r->origin.has_value());
    // to_compact writes object keys sorted, so the input's "b","a" order comes out with a first.
    EXPECT_EQ(to_compact(r->extra), R"({"a":[2.5],"b":1})");
}

struct Tuning {
    float temperature = 0;
};
constexpr auto json_fields(std::type_identity<Tuning>) {
    return std::tuple{field("temperature", &Tuning::temperature)};
}

// A value outside float range is refused, not turned into infinity. -3.4e38 still fits, while
// 1e400 is beyond even double range.
TEST(StrictReading, FloatFieldsRejectValuesBeyondFloatRange) {
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":0.7})")->temperature, 0.7f);
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":1})")->temperature, 1.0f);
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":-3.4e38})")->temperature, -3.4e38f);
    for (const char* text :
         {R"({"temperature":1e39})", R"({"temperature":-1e39})", R"({"temperature":1e400})"})
        EXPECT_FALSE(parse<Tuning>(text).ok()) << text;
}

// Keys come out sorted and the largest 64-bit unsigned integer keeps all its digits. Text after
// the value, a missing value, a cut-off literal and a number beyond double range are all refused.
TEST(FreeFormValues, ParseAnyJsonStrictly) {
    EXPECT_EQ(to_compact(*parse_value(R"( {"b":[1,-2,3.5,"x",false,null],"a":{}} )")),
              R"({"a":{},"b":[1,-2,3.5,"x",false,null]})");
    EXPECT_EQ(to_compact(*parse_value("42")), "42");
    EXPECT_EQ(to_compact(*parse_value("\"s\"")), "\"s\"");
    EXPECT_EQ(to_compact(*parse_value("18446744073709551615")), "18446744073709551615");
    EXPECT_FALSE(parse_value("{} {}").ok());
    EXPECT_FALSE(parse_value("{\"a\":}").ok());
    EXPECT_FALSE(parse_value("nul").ok());
    EXPECT_FALSE(parse_value("[1e999]").ok());
}

}  // namespace
}  // namespace quorvel::json
