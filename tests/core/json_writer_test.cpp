#include <gtest/gtest.h>

#include "core/json/records.h"
#include "core/json/writer.h"

namespace quorvel::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatTheTableSays) {
    std::string out;
    append_quoted(out, "a\"b\\c/d\b\t\n\f\r\x01\x1f é 😀");
    EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f é 😀\"");
}

TEST(JsonWriter, Float32ShortestRoundTrip) {
    struct Case {
        float in;
        const char* out;
    };
    for (const Case& c : {Case{0.7f, "0.7"}, Case{1.0f, "1.0"}, Case{0.0f, "0.0"},
                          Case{2.0f, "2.0"}, Case{0.1f, "0.1"}, Case{1.5f, "1.5"},
                          Case{-0.25f, "-0.25"}, Case{0.123456789f, "0.12345679"}}) {
        EXPECT_EQ(format_float32(c.in), c.out) << c.in;
        EXPECT_EQ(std::stof(format_float32(c.in)), c.in);
    }
    EXPECT_EQ(format_float32(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(format_float32(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(JsonWriter, PrettyLayout) {
    Writer w(Style::Pretty);
    w.begin_object()
        .key("a")
        .integer(1)
        .key("list")
        .begin_array()
        .string("x")
        .boolean(false)
        .end_array()
        .key("empty_list")
        .begin_array()
        .end_array()
        .key("empty_object")
        .begin_object()
        .end_object()
        .key("n")
        .null()
        .end_object();
    EXPECT_EQ(w.str(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"list\": [\n"
              "    \"x\",\n"
              "    false\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"n\": null\n"
              "}");
}

TEST(JsonWriter, FreeFormValuesHaveSortedKeys) {
    nlohmann::json v;
    v["zeta"] = 1;
    v["alpha"] = {{"b", true}, {"a", nullptr}};
    v["Mid"] = nlohmann::json::array({1.5, -2, "s"});
    EXPECT_EQ(to_compact(v), R"({"Mid":[1.5,-2,"s"],"alpha":{"a":null,"b":true},"zeta":1})");
}

struct Inner {
    std::string name;
};
constexpr auto json_fields(std::type_identity<Inner>) {
    return std::tuple{field("name", &Inner::name)};
}

struct Outer {
    std::string z;
    std::optional<int> a;
    std::vector<Inner> items;
};
constexpr auto json_fields(std::type_identity<Outer>) {
    return std::tuple{field("z", &Outer::z), field("a", &Outer::a), field("items", &Outer::items)};
}

TEST(JsonWriter, RecordsKeepDeclaredOrderAndChooseHowAbsentIsWritten) {
    Outer o{"first", std::nullopt, {{"n"}}};
    EXPECT_EQ(to_json(o), R"({"z":"first","items":[{"name":"n"}]})");
    EXPECT_EQ(to_json(o, Style::Compact, Absent::Null),
              R"({"z":"first","a":null,"items":[{"name":"n"}]})");
    o.a = 3;
    EXPECT_EQ(to_json(o), R"({"z":"first","a":3,"items":[{"name":"n"}]})");
}

}  // namespace
}  // namespace quorvel::json
