// The JSON records exchanged with the chat-completions service: the request the program
// sends, and the chunks of the streamed answer it reads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel {

/// A function the model may call: its name, a description for the model and a JSON-schema
/// object for its parameters.
struct FunctionDefinition {
    std::string name;
    std::string description;
    nlohmann::json parameters;
};

/// One entry of the tool catalogue sent with a request.
struct ToolDefinition {
    std::string type = "function";
    FunctionDefinition function;
};

/// The function part of a tool call; `arguments` is JSON text, kept and sent as text.
struct FunctionCall {
    std::string name;
    std::string arguments;
};

/// A tool call the model asked for.
struct ToolCall {
    std::string id;
    std::string type = "function";
    FunctionCall function;
};

/// One entry of a request's "messages". Role is "system", "user", "assistant" or "tool".
struct ChatMessage {
    std::string role;
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;
};

/// The body of a completion request.
struct ChatRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::optional<float> temperature;
    std::optional<uint32_t> max_tokens;
    bool stream = true;
    std::optional<std::vector<ToolDefinition>> tools;
    std::optional<std::string> tool_choice;
};

/// A complete message inside a choice (accepted, not used).
struct ResponseMessage {
    std::string role;
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
};

/// The function part of a tool-call fragment.
struct DeltaFunction {
    std::optional<std::string> name;
    std::optional<std::string> arguments;  ///< the next piece of the argument text
};

/// A fragment of a tool call; `id` is present on the first fragment of a new call.
struct DeltaToolCall {
    std::optional<int32_t> index;
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<DeltaFunction> function;
};

/// The increment carried by one chunk.
struct DeltaMessage {
    std::optional<std::string> role;
    std::optional<std::string> content;  ///< the next piece of the answer text
    std::optional<std::vector<DeltaToolCall>> tool_calls;
};

struct Choice {
    int32_t index = 0;
    std::optional<ResponseMessage> message;
    std::optional<DeltaMessage> delta;
    std::optional<std::string> finish_reason;
};

/// The JSON carried by one "data: " line of the event stream.
struct StreamChunk {
    std::string id;
    std::string object;
    int64_t created = 0;
    std::string model;
    std::vector<Choice> choices;
};

/// The request as compact JSON, keys in declared order, absent optional fields left out.
///
/// Example: encode_chat_request({.model = "m", .temperature = 0.7f, .tool_choice = "auto"})
///   == R"({"model":"m","messages":[],"temperature":0.7,"stream":true,"tool_choice":"auto"})"
std::string encode_chat_request(const ChatRequest& request);

/// Reads the text after "data: " as a chunk, or says why it is not one.
Result<StreamChunk> decode_stream_chunk(std::string_view text);

}  // namespace quorvel
