#include "core/api/wire.h"

#include "core/json/reader.h"

namespace quorvel {

using json::field;

constexpr auto json_fields(std::type_identity<FunctionDefinition>) {
    return std::tuple{field("name", &FunctionDefinition::name),
                      field("description", &FunctionDefinition::description),
                      field("parameters", &FunctionDefinition::parameters)};
}

constexpr auto json_fields(std::type_identity<ToolDefinition>) {
    return std::tuple{field("type", &ToolDefinition::type),
                      field("function", &ToolDefinition::function)};
}

constexpr auto json_fields(std::type_identity<FunctionCall>) {
    return std::tuple{field("name", &FunctionCall::name),
                      field("arguments", &FunctionCall::arguments)};
}

constexpr auto json_fields(std::type_identity<ToolCall>) {
    return std::tuple{field("id", &ToolCall::id), field("type", &ToolCall::type),
                      field("function", &ToolCall::function)};
}

constexpr auto json_fields(std::type_identity<ChatMessage>) {
    return std::tuple{field("role", &ChatMessage::role), field("content", &ChatMessage::content),
                      field("tool_calls", &ChatMessage::tool_calls),
                      field("tool_call_id", &ChatMessage::tool_call_id)};
}

constexpr auto json_fields(std::type_identity<ChatRequest>) {
    return std::tuple{field("model", &ChatRequest::model),
                      field("messages", &ChatRequest::messages),
                      field("temperature", &ChatRequest::temperature),
                      field("max_tokens", &ChatRequest::max_tokens),
                      field("stream", &ChatRequest::stream),
                      field("tools", &ChatRequest::tools),
                      field("tool_choice", &ChatRequest::tool_choice)};
}

constexpr auto json_fields(std::type_identity<ResponseMessage>) {
    return std::tuple{field("role", &ResponseMessage::role),
                      field("content", &ResponseMessage::content),
                      field("tool_calls", &ResponseMessage::tool_calls)};
}

constexpr auto json_fields(std::type_identity<DeltaFunction>) {
    return std::tuple{field("name", &DeltaFunction::name),
                      field("arguments", &DeltaFunction::arguments)};
}

constexpr auto json_fields(std::type_identity<DeltaToolCall>) {
    return std::tuple{field("index", &DeltaToolCall::index), field("id", &DeltaToolCall::id),
                      field("type", &DeltaToolCall::type),
                      field("function", &DeltaToolCall::function)};
}

constexpr auto json_fields(std::type_identity<DeltaMessage>) {
    return std::tuple{field("role", &DeltaMessage::role), field("content", &DeltaMessage::content),
                      field("tool_calls", &DeltaMessage::tool_calls)};
}

constexpr auto json_fields(std::type_identity<Choice>) {
    return std::tuple{field("index", &Choice::index), field("message", &Choice::message),
                      field("delta", &Choice::delta),
                      field("finish_reason", &Choice::finish_reason)};
}

constexpr auto json_fields(std::type_identity<StreamChunk>) {
    return std::tuple{field("id", &StreamChunk::id), field("object", &StreamChunk::object),
                      field("created", &StreamChunk::created), field("model", &StreamChunk::model),
                      field("choices", &StreamChunk::choices)};
}

std::string encode_chat_request(const ChatRequest& request) {
    return json::to_json(request);
}

Result<StreamChunk> decode_stream_chunk(std::string_view text) {
    return json::parse<StreamChunk>(text);
}

}  // namespace quorvel
