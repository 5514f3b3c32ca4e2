#include <gtest/gtest.h>

#include "core/json/reader.h"

namespace quorvel::json {
namespace {

struct Point {
    int32_t x = 0;
    std::optional<std::string> label;
    uint32_t count = 7;
};
constexpr auto json_fields(std::type_identity<Point>) {
    return std::tuple{field("x", &Point::x), field("label", &Point::label),
                      field_or_default("count", &Point::count)};
}

struct Shape {
    std::string name;
    std::vector<Point> points;
    std::optional<Point> origin;
    nlohmann::json extra;
};
constexpr auto json_fields(std::type_identity<Shape>) {
    return std::tuple{field("name", &Shape::name), field("points", &Shape::points),
                      field("origin", &Shape::origin), field_or_default("extra", &Shape::extra)};
}

struct Case {
    const char* text;
    const char* error;  // nullptr: must parse
};

class StrictReading : public testing::TestWithParam<Case> {};

TEST_P(StrictReading, AcceptsOrRejectsWithTheRightMessage) {
    const Case& c = GetParam();
    auto r = parse<Shape>(c.text);
    if (c.error == nullptr) {
        EXPECT_TRUE(r.ok()) << c.text << ": " << (r ? "" : r.error());
    } else {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrictReading,
    testing::Values(
        Case{R"({"name":"a","points":[]})", nullptr},
        Case{" \t\r\n{\"name\":\"a\",\"points\":[]} \n", nullptr},
        Case{R"({"name":"a","points":[]} x)", "invalid JSON structure"},
        Case{R"({"name":"a","points":[]}{})", "invalid JSON structure"},
        Case{R"({"name":"a","points":[],"big":123456789012345678901234567890,"name":"b"})",
             "duplicate field `name`"},
        Case{R"({"name":"a","points":[],"big":1.5e999})", nullptr},  // skipped: grammar only
        Case{
            R"({"name":"a","points":[],"unknown":{"deep":[1,2.5e3,true,null,"s"]},"n":123456789012345678901234567890})",
            nullptr},
        Case{R"({"name":"a","points":[],"unknown":[1,,2]})", "invalid JSON structure"},
        Case{R"({"name":"a","points":[],"unknown":01})", "invalid number"},
        Case{R"({"name":"a","points":[],"unknown":"\ud800"})",
             "invalid string (bad escape or lone surrogate)"},
        Case{R"({"name":"a","points":[],"name":"b"})", "duplicate field `name`"},
        Case{R"({"na\u006de":"a","points":[],"name":"b"})", "duplicate field `name`"},
        Case{R"({"points":[]})", "missing field `name`"},
        Case{R"({"name":"a","points":[{"label":"l"}]})", "missing field `x`"},
        Case{R"({"name":"a","points":[{"x":1,"label":null}],"origin":null})", nullptr},
        Case{R"({"name":null,"points":[]})", "invalid type: expected a string"},
        Case{R"({"name":"a","points":[{"x":1.0}]})", "invalid type: expected an integer"},
        Case{R"({"name":"a","points":[{"x":1e2}]})", "invalid type: expected an integer"},
        Case{R"({"name":"a","points":[{"x":2147483648}]})", "integer 2147483648 out of range"},
        Case{R"({"name":"a","points":[{"x":-2147483648}]})", nullptr},
        Case{R"({"name":"a","points":[{"x":0,"count":-1}]})",
             "invalid type: expected an unsigned integer"},
        Case{R"({"name":"a","points":[{"x":0,"count":4294967296}]})",
             "integer 4294967296 out of range"},
        Case{R"({"name":"a","points":[[5,"l",1]]})", nullptr},
        Case{R"({"name":"a","points":[[5,null,1]]})", nullptr},
        Case{R"({"name":"a","points":[[5,"l"]]})", "invalid length 2, expected 3 elements"},
        Case{R"({"name":"a","points":[[5,"l",1,2]]})", "invalid length, expected 3 elements"},
        Case{R"(["a",[],null,{}])", nullptr},
        Case{R"("just a string")", "invalid type: expected an object"},
        Case{R"({"name":"a","points":{}})", "invalid type: expected an array"},
        Case{"{\"name\":\"\xff\",\"points\":[]}", "invalid UTF-8"},
        Case{"", "EOF while parsing a value"}));

std::string nested(int levels) {
    return std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']');
}

TEST(StrictReading, NestingLimitIs128Levels) {
    // The record itself is level 1; "extra" holds the rest.
    const auto doc = [](int levels) {
        return R"({"name":"a","points":[],"extra":)" + nested(levels - 1) + "}";
    };
    EXPECT_TRUE(parse<Shape>(doc(128)).ok());
    auto deep = parse<Shape>(doc(129));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    // Skipped values count too.
    auto skipped = parse<Shape>(R"({"name":"a","points":[],"x":)" + nested(200) + "}");
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error(), "recursion limit exceeded");
    EXPECT_TRUE(parse_value(nested(128)).ok());
    EXPECT_FALSE(parse_value(nested(129)).ok());
}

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
    EXPECT_EQ(to_compact(r->extra), R"({"a":[2.5],"b":1})");
}

struct Tuning {
    float temperature = 0;
};
constexpr auto json_fields(std::type_identity<Tuning>) {
    return std::tuple{field("temperature", &Tuning::temperature)};
}

TEST(StrictReading, FloatFieldsRejectValuesBeyondFloatRange) {
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":0.7})")->temperature, 0.7f);
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":1})")->temperature, 1.0f);
    EXPECT_FLOAT_EQ(parse<Tuning>(R"({"temperature":-3.4e38})")->temperature, -3.4e38f);
    for (const char* text :
         {R"({"temperature":1e39})", R"({"temperature":-1e39})", R"({"temperature":1e400})"})
        EXPECT_FALSE(parse<Tuning>(text).ok()) << text;
}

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
