#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "core/tools/catalogue.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

std::vector<std::string> names(const std::vector<ToolDefinition>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.function.name);
    return out;
}

TEST(ToolCatalogue, FollowsTheFlagsInAFixedOrder) {
    BuiltInToolsSettings flags;
    flags.time_enabled = false;
    EXPECT_TRUE(build_tool_definitions(flags).empty());
    flags.time_enabled = true;
    EXPECT_EQ(names(build_tool_definitions(flags)), std::vector<std::string>{"now"});
    flags = {true, true, true, "cal", true, false};
    EXPECT_EQ(names(build_tool_definitions(flags)),
              (std::vector<std::string>{"calendar_check_availability", "calendar_list_calendars",
                                        "calendar_get_events", "calendar_create_event",
                                        "email_compose", "now", "http_get"}));
}

TEST(ToolCatalogue, SchemasAsSent) {
    BuiltInToolsSettings flags;
    flags.http_enabled = true;
    const auto tools = build_tool_definitions(flags);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(json::to_compact(tools[0].function.parameters),
              R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(
        json::to_compact(tools[1].function.parameters),
        R"js({"properties":{"timeout":{"description":"Request timeout in seconds (default: 30, max: 60)",)js"
        R"js("maximum":60,"minimum":5,"type":"integer"},"url":{"description":"The URL to fetch (must be a public )js"
        R"js(HTTP/HTTPS URL)","type":"string"}},"required":["url"],"type":"object"})js");
    flags.calendar_enabled = true;
    const auto create = build_tool_definitions(flags)[3];
    EXPECT_EQ(create.function.name, "calendar_create_event");
    EXPECT_EQ(json::to_compact(create.function.parameters["required"]),
              R"(["summary","start_time","end_time"])");
}

TEST(ToolArguments, SharedConventions) {
    const nlohmann::json args = nlohmann::json::parse(
        R"({"url":"https://x","n":5,"num":7,"neg":-1,"frac":2.5,"whole":5.0,"text":"9","null":null,"big":1000})");
    EXPECT_EQ(*required_text(args, "url"), "https://x");
    for (const char* missing : {"absent", "n", "null"})
        EXPECT_EQ(required_text(args, missing).error(),
                  std::string("Missing required parameter: ") + missing);
    EXPECT_EQ(required_text(nlohmann::json::array({"url"}), "url").error(),
              "Missing required parameter: url");
    EXPECT_EQ(optional_text(args, "url"), "https://x");
    EXPECT_EQ(optional_text(args, "n"), "");
    EXPECT_EQ(optional_text(args, "absent"), "");
    struct Case {
        const char* name;
        uint64_t expected;
    };
    for (const Case& c :
         {Case{"n", 5}, Case{"num", 7}, Case{"neg", 10}, Case{"frac", 10}, Case{"whole", 10},
          Case{"text", 10}, Case{"null", 10}, Case{"absent", 10}, Case{"big", 50}})
        EXPECT_EQ(optional_count(args, c.name, 10, 50), c.expected) << c.name;
}

ChatMessage call(const std::string& name, const std::string& arguments) {
    return execute_tool_call(ToolCall{"call_1", "function", {name, arguments}}, std::nullopt, true);
}

TEST(ToolDispatch, ResultsAreToolMessagesForAnyInput) {
    for (const char* args : {"{}", "", "not json", "[1,2]", "\"text\"", "42"}) {
        const ChatMessage m = call("now", args);
        EXPECT_EQ(m.role, "tool");
        EXPECT_EQ(m.tool_call_id, "call_1");
        EXPECT_FALSE(m.tool_calls.has_value());
        const auto result = nlohmann::json::parse(*m.content);
        EXPECT_TRUE(result.contains("datetime")) << args;
    }
    EXPECT_EQ(*call("Now", "{}").content, R"({"error":"Unknown function: Now"})");
    EXPECT_EQ(*call(" now", "{}").content, R"({"error":"Unknown function:  now"})");
    EXPECT_EQ(*call("say \"hi\"\n", "{}").content, R"({"error":"Unknown function: say \"hi\"\n"})");
}

TEST(ToolDispatch, NowListsItsKeysAlphabeticallyAndAgrees) {
    const std::string text = *call("now", "{}").content;
    std::vector<std::string> keys;
    const auto result = nlohmann::json::parse(text);
    for (const auto& [k, v] : result.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "datetime", "day", "day_of_week", "hour",
                                              "minute", "month", "time", "timezone", "year"}));
    EXPECT_EQ(text.find("\"date\""), 1u);  // serialized in that order too
    const std::string datetime = result["datetime"];
    EXPECT_EQ(datetime,
              result["date"].get<std::string>() + " " + result["time"].get<std::string>());
    EXPECT_EQ(std::stoi(datetime.substr(0, 4)), result["year"].get<int>());
    EXPECT_EQ(std::stoi(datetime.substr(11, 2)), result["hour"].get<int>());
    const std::string tz = result["timezone"];
    ASSERT_EQ(tz.size(), 6u);
    EXPECT_TRUE(tz[0] == '+' || tz[0] == '-');
    EXPECT_EQ(tz[3], ':');
}

}  // namespace
}  // namespace quorvel
