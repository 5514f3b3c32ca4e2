/*
 * Pins down the wire format both ways: a chat request must encode to exact JSON text, with keys in
 * a fixed order and unset optionals left out, and streamed chunks must decode only when they carry
 * every required field with the right types. Chunks are checked through a table of named cases,
 * each run through both the owning decoder and the in-place view decoder, which must agree.
 * Further tests read individual fields, null handling, tool-call fragments and a positional array
 * form of a chunk.
 */
#include <gtest/gtest.h>

#include "core/api/wire.h"

namespace quorvel {
namespace {

TEST(ChatRequestEncoding, MinimalRequestHasExactKeysInOrder) {
    ChatRequest r;
    r.model = "quorvel-apex";
    r.temperature = 0.7f;
    r.tool_choice = "auto";
    EXPECT_EQ(
        encode_chat_request(r),
        R"({"model":"quorvel-apex","messages":[],"temperature":0.7,"stream":true,"tool_choice":"auto"})");
}

TEST(ChatRequestEncoding, EveryMessageShapeAndTools) {
    ChatRequest r;
    r.model = "m";
    r.temperature = 1.0f;
    r.max_tokens = 4096;
    r.messages.push_back({"system", "be brief", std::nullopt, std::nullopt});
    r.messages.push_back({"user", "line\nfeed\ttab \"q\" \x01 é 😀", std::nullopt, std::nullopt});
    r.messages.push_back({"assistant", std::nullopt,
                          std::vector<ToolCall>{{"call_1", "function", {"now", "{}"}}},
                          std::nullopt});
    r.messages.push_back({"tool", R"({"time":"x"})", std::nullopt, "call_1"});
    ToolDefinition now;
    now.function.name = "now";
    now.function.description = "Get the time";
    // Inserted as type, required, properties, but encoded in alphabetical order, since the JSON
    // object keeps its keys sorted.
    now.function.parameters = {{"type", "object"},
                               {"required", nlohmann::json::array()},
                               {"properties", nlohmann::json::object()}};
    r.tools = std::vector<ToolDefinition>{now};
    r.tool_choice = "auto";
    EXPECT_EQ(
        encode_chat_request(r),
        R"({"model":"m","messages":[)"
        R"({"role":"system","content":"be brief"},)"
        R"({"role":"user","content":"line\nfeed\ttab \"q\" \u0001 é 😀"},)"
        R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"now","arguments":"{}"}}]},)"
        R"({"role":"tool","content":"{\"time\":\"x\"}","tool_call_id":"call_1"}],)"
        R"("temperature":1.0,"max_tokens":4096,"stream":true,)"
        R"("tools":[{"type":"function","function":{"name":"now","description":"Get the time",)"
        R"("parameters":{"properties":{},"required":[],"type":"object"}}}],"tool_choice":"auto"})");
}

// JSON has no infinity, so the temperature is written as null; an empty model is still written,
// and tool_choice is left out when unset.
TEST(ChatRequestEncoding, NonFiniteTemperatureIsNull) {
    ChatRequest r;
    r.temperature = std::numeric_limits<float>::infinity();
    EXPECT_EQ(encode_chat_request(r),
              R"({"model":"","messages":[],"temperature":null,"stream":true})");
}

struct ChunkCase {
    const char* name;
    const char* text;
    bool ok;
};

// A failing case shows its name, not a byte dump.
void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class ChunkDecoding : public testing::TestWithParam<ChunkCase> {};

// Prints the error text when decoding fails, to show why a case expected to pass did not.
TEST_P(ChunkDecoding, AcceptsOnlyWellFormedChunks) {
    auto r = decode_stream_chunk(GetParam().text);
    EXPECT_EQ(r.ok(), GetParam().ok) << GetParam().text << " " << (r ? "" : r.error());
    // The in-place reading the event stream uses follows the same rules.
    EXPECT_EQ(decode_stream_chunk_view(GetParam().text).ok(), GetParam().ok);
}

// id, object, created, model and choices are all required; created must be a whole number but may
// be negative, and an index must fit in 32 bits: 2147483648 is one above the largest int32 and
// -2147483649 one below the smallest.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkDecoding,
    testing::Values(
        ChunkCase{"minimal", R"({"id":"a","object":"b","created":1,"model":"m","choices":[]})",
                  true},
        ChunkCase{"no_object", R"({"id":"a","created":1,"model":"m","choices":[]})", false},
        ChunkCase{"no_id", R"({"object":"b","created":1,"model":"m","choices":[]})", false},
        ChunkCase{"no_created", R"({"id":"a","object":"b","model":"m","choices":[]})", false},
        ChunkCase{"no_model", R"({"id":"a","object":"b","created":1,"choices":[]})", false},
        ChunkCase{"no_choices", R"({"id":"a","object":"b","created":1,"model":"m"})", false},
        ChunkCase{"fractional_created",
                  R"({"id":"a","object":"b","created":1.5,"model":"m","choices":[]})", false},
        ChunkCase{
            "index_above_int32",
            R"({"id":"a","object":"b","created":1,"model":"m","choices":[{"index":2147483648}]})",
            false},
        ChunkCase{
            "index_below_int32",
            R"({"id":"a","object":"b","created":1,"model":"m","choices":[{"index":-2147483649}]})",
            false},
        ChunkCase{"choice_without_index",
                  R"({"id":"a","object":"b","created":1,"model":"m","choices":[{"delta":{}}]})",
                  false},
        ChunkCase{
            "unknown_keys_anywhere",
            R"({"id":"a","object":"b","created":-5,"model":"m","choices":[{"index":0}],"usage":{"x":[1,{"y":null}]},"system_fingerprint":"fp"})",
            true},
        ChunkCase{
            "message_without_role",
            R"({"id":"a","object":"b","created":1,"model":"m","choices":[{"index":0,"message":{"content":"x"}}]})",
            false},
        ChunkCase{
            "fractional_fragment_index",
            R"({"id":"a","object":"b","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":1.5}]}}]})",
            false},
        ChunkCase{"trailing_whitespace",
                  R"({"id":"a","object":"b","created":1,"model":"m","choices":[]})"
                  "\n\n",
                  true},
        ChunkCase{"done_marker", "[DONE]", false}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

// Unknown keys at any level are ignored, a null finish_reason reads as absent and a null delta as
// no delta.
TEST(ChunkDecoding, DeltaFieldsAndNulls) {
    auto r = decode_stream_chunk(
        R"({"id":"c","object":"chat.completion.chunk","created":1700000000,"model":"m","extra":1,)"
        R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Hel","other":[]},"finish_reason":null,"logprobs":null},)"
        R"({"index":1,"delta":null}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->created, 1700000000);
    ASSERT_EQ(r->choices.size(), 2u);
    ASSERT_TRUE(r->choices[0].delta.has_value());
    EXPECT_EQ(r->choices[0].delta->content, "Hel");
    EXPECT_FALSE(r->choices[0].finish_reason.has_value());
    EXPECT_FALSE(r->choices[1].delta.has_value());

    // A null content is absent while an empty string is kept as an empty string, and a choice with
    // no delta key has no delta.
    auto nulls = decode_stream_chunk(
        R"({"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"content":null}},{"index":1,"delta":{"content":""}},{"index":2}]})");
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_FALSE(nulls->choices[0].delta->content.has_value());
    EXPECT_EQ(nulls->choices[1].delta->content, "");
    EXPECT_FALSE(nulls->choices[2].delta.has_value());
}

// The arguments of a tool-call fragment are incomplete JSON kept verbatim as a string, to be
// joined with later fragments.
TEST(ChunkDecoding, ToolCallFragments) {
    auto r = decode_stream_chunk(
        R"({"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[)"
        R"({"index":0,"id":"call_9","type":"function","function":{"name":"http_get","arguments":"{\"url\":"}}]},)"
        R"("finish_reason":"tool_calls"}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& calls = *r->choices[0].delta->tool_calls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[0].id, "call_9");
    EXPECT_EQ(calls[0].function->name, "http_get");
    EXPECT_EQ(calls[0].function->arguments, "{\"url\":");
    EXPECT_EQ(r->choices[0].finish_reason, "tool_calls");
}

// The positional form has the same fields as the object form; with only four elements there are no
// choices, so it is refused like an object missing "choices".
TEST(ChunkDecoding, RecordsAsArrays) {
    auto r = decode_stream_chunk(R"(["a","o",1,"m",[[0,null,[null,"hi",null],"stop"]]])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->choices[0].delta->content, "hi");
    EXPECT_EQ(r->choices[0].finish_reason, "stop");
    EXPECT_FALSE(decode_stream_chunk(R"(["a","o",1,"m"])").ok());
}

}  // namespace
}  // namespace quorvel
