// The JSON records exchanged with the chat-completions service: the request the program
// sends, and the chunks of the streamed answer it reads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
template <class Text>
struct BasicFunctionCall {
    Text name;
    Text arguments;
};

/// A tool call the model asked for.
template <class Text>
struct BasicToolCall {
    Text id;
    Text type = "function";
    BasicFunctionCall<Text> function;
};

using FunctionCall = BasicFunctionCall<std::string>;
using ToolCall = BasicToolCall<std::string>;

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

// The records of a streamed answer are written once, over the type that holds their texts:
// std::string for records that own their texts (StreamChunk), std::string_view for reading a
// chunk in place (StreamChunkView: its texts point into the JSON reader's buffers and are valid
// only until the next parse on the same thread; it keeps only the first choice).

/// The first element of a JSON array; the others are checked and dropped.
template <class T>
struct FirstOf {
    std::optional<T> first;
};

/// A complete message inside a choice (accepted, not used).
template <class Text>
struct BasicResponseMessage {
    Text role;
    std::optional<Text> content;
    std::optional<std::vector<BasicToolCall<Text>>> tool_calls;
};

/// The function part of a tool-call fragment.
template <class Text>
struct BasicDeltaFunction {
    std::optional<Text> name;
    std::optional<Text> arguments;  ///< the next piece of the argument text
};

/// A fragment of a tool call; `id` is present on the first fragment of a new call.
template <class Text>
struct BasicDeltaToolCall {
    std::optional<int32_t> index;
    std::optional<Text> id;
    std::optional<Text> type;
    std::optional<BasicDeltaFunction<Text>> function;
};

/// The increment carried by one chunk.
template <class Text>
struct BasicDeltaMessage {
    std::optional<Text> role;
    std::optional<Text> content;  ///< the next piece of the answer text
    std::optional<std::vector<BasicDeltaToolCall<Text>>> tool_calls;
};

/// One answer candidate of a chunk; the program uses only the first.
template <class Text>
struct BasicChoice {
    int32_t index = 0;
    std::optional<BasicResponseMessage<Text>> message;
    std::optional<BasicDeltaMessage<Text>> delta;
    std::optional<Text> finish_reason;
};

/// Every choice for owned records; only the first for views.
template <class Text>
using ChoiceList = std::conditional_t<std::is_same_v<Text, std::string_view>,
                                      FirstOf<BasicChoice<Text>>, std::vector<BasicChoice<Text>>>;

/// The JSON carried by one "data: " line of the event stream.
template <class Text>
struct BasicStreamChunk {
    Text id;
    Text object;
    int64_t created = 0;
    Text model;
    ChoiceList<Text> choices;
};

using ResponseMessage = BasicResponseMessage<std::string>;
using DeltaFunction = BasicDeltaFunction<std::string>;
using DeltaToolCall = BasicDeltaToolCall<std::string>;
using DeltaMessage = BasicDeltaMessage<std::string>;
using Choice = BasicChoice<std::string>;
using StreamChunk = BasicStreamChunk<std::string>;
using StreamChunkView = BasicStreamChunk<std::string_view>;

/// The request as compact JSON, keys in declared order, absent optional fields left out.
///
/// Example: encode_chat_request({.model = "m", .temperature = 0.7f, .tool_choice = "auto"})
///   == R"({"model":"m","messages":[],"temperature":0.7,"stream":true,"tool_choice":"auto"})"
std::string encode_chat_request(const ChatRequest& request);

/// Reads the text after "data: " as a chunk, or says why it is not one. An escaped surrogate
/// that is not half of a pair ("\ud800") reads as U+FFFD, the rest of the chunk as it is.
Result<StreamChunk> decode_stream_chunk(std::string_view text);

/// As decode_stream_chunk, without copying: the chunk's texts are views into the JSON reader's
/// buffers, valid until the next JSON parse on the calling thread. Accepts exactly the texts
/// decode_stream_chunk accepts.
Result<StreamChunkView> decode_stream_chunk_view(std::string_view text);

}  // namespace quorvel
