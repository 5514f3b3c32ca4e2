// The names external tools get for the model, and what the model gets back from them.
#include "core/mcp/tool_names.h"

#include <gtest/gtest.h>

#include "core/mcp/tool_result.h"

namespace quorvel::mcp {
namespace {

TEST(ToolNames, ValidUniqueAndApartFromTheBuiltInOnes) {
    const std::string long_name(100, 'x');
    const std::vector<ServerToolNames> servers = {
        {"My Files",
         {"read file", "read_file", "read-file", "list", "now", "", "ö", long_name,
          long_name + "y"}},
        {"My Files", {"list"}},  // a second server of the same name
        {"日本語", {"echo"}},
        {"a_very_long_server_name_that_goes_on", {"t"}},
    };
    const std::set<std::string> builtin = {"now", "http_get", "My_Files__list"};
    const auto names = model_tool_names(servers, builtin);
    ASSERT_EQ(names.size(), servers.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(names[i].size(), servers[i].tools.size());
        for (const std::string& n : names[i]) {
            EXPECT_TRUE(is_valid_model_tool_name(n)) << n;
            EXPECT_TRUE(seen.insert(n).second) << "twice: " << n;
            EXPECT_FALSE(builtin.contains(n)) << n;
            EXPECT_NE(n.find("__"), std::string::npos) << n;
        }
    }
    EXPECT_EQ(names[0][0], "My_Files__read_file");
    EXPECT_EQ(names[0][1], "My_Files__read_file_2");
    EXPECT_EQ(names[0][2], "My_Files__read-file");
    EXPECT_EQ(names[0][3], "My_Files__list_2");  // "My_Files__list" was taken
    EXPECT_EQ(names[0][4], "My_Files__now");
    EXPECT_EQ(names[0][5], "My_Files__tool");
    EXPECT_EQ(names[0][6], "My_Files__tool_2");
    EXPECT_NE(names[0][7], names[0][8]);  // cut to 64, told apart by their hashes
    EXPECT_EQ(names[1][0], "My_Files_2__list");
    EXPECT_EQ(names[2][0], "server__echo");
    EXPECT_EQ(names[3][0], "a_very_long_server_name__t");
    // The same input gives the same names.
    EXPECT_EQ(model_tool_names(servers, builtin), names);
}

TEST(ToolNames, ValidityRule) {
    for (std::string_view ok : {"a", "A-b_9", "x__y"}) EXPECT_TRUE(is_valid_model_tool_name(ok));
    for (std::string_view bad : {"", "a b", "a.b", "ü"})
        EXPECT_FALSE(is_valid_model_tool_name(bad));
    EXPECT_TRUE(is_valid_model_tool_name(std::string(64, 'a')));
    EXPECT_FALSE(is_valid_model_tool_name(std::string(65, 'a')));
}

TEST(ToolResult, TextNotesErrorsAndTheCap) {
    using nlohmann::json;
    struct Case {
        json result;
        std::string text;
    };
    const Case cases[] = {
        {{{"content", {{{"type", "text"}, {"text", "Echo: hi"}}}}}, R"({"content":"Echo: hi"})"},
        {{{"content",
           {{{"type", "text"}, {"text", "a"}},
            {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
            {{"type", "audio"}, {"data", "AAAA"}, {"mimeType", "audio/wav"}},
            {{"type", "resource_link"}, {"uri", "file:///x"}, {"name", "x"}},
            {{"type", "resource"}, {"resource", {{"uri", "file:///y"}, {"text", "inner"}}}},
            {{"type", "resource"}, {"resource", {{"uri", "file:///z"}, {"blob", "AA"}}}},
            {{"type", "hologram"}}}}},
         R"({"content":"a\n[image: image/png]\n[audio: audio/wav]\n[resource link: x <file:///x>]\ninner\n[resource: file:///z]\n[hologram content]"})"},
        {{{"content", json::array()}, {"structuredContent", {{"sum", 3}}}},
         R"({"content":"{\"sum\":3}"})"},
        {{{"content", json::array()}}, R"({"content":""})"},
        {{{"content", {{{"type", "text"}, {"text", "MCP error -32602: Tool nope not found"}}}},
          {"isError", true}},
         R"({"error":"MCP error -32602: Tool nope not found"})"},
        {{{"isError", true}}, R"({"error":"The tool reported an error without a message."})"},
        {json::array(), R"({"error":"The tool server's result is not an object."})"},
    };
    for (const Case& c : cases) EXPECT_EQ(tool_result_text(c.result), c.text) << c.result.dump();

    // Cut like a fetched page, never inside a character.
    const std::string big = std::string(1'048'575, 'a') + "é" + "tail";
    const json parsed =
        json::parse(tool_result_text({{"content", {{{"type", "text"}, {"text", big}}}}}));
    const std::string content = parsed["content"];
    EXPECT_EQ(content, std::string(1'048'575, 'a') + "... (truncated)");
    EXPECT_EQ(tool_error_text("say \"no\"\n"), R"({"error":"say \"no\"\n"})");
}

}  // namespace
}  // namespace quorvel::mcp
