// A stream chunk read without copying: the same rules as StreamChunk, but texts are views into
// the parser's buffers (valid until the next parse on the thread) and only the first choice is
// kept. The event-stream reader uses it on its hot path. Include from .cpp files only.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/reader.h"

namespace quorvel::chunk_view {

struct FunctionCall {
    std::string_view name;
    std::string_view arguments;
};
struct ToolCall {
    std::string_view id;
    std::string_view type;
    FunctionCall function;
};
// The complete-message form, in which role is required and content and tool calls may be absent.
struct ResponseMessage {
    std::string_view role;
    std::optional<std::string_view> content;
    std::optional<std::vector<ToolCall>> tool_calls;
};
struct DeltaFunction {
    std::optional<std::string_view> name;
    std::optional<std::string_view> arguments;
};
// Every field is optional, so a fragment that carries only some of them still reads.
struct DeltaToolCall {
    std::optional<int32_t> index;
    std::optional<std::string_view> id;
    std::optional<std::string_view> type;
    std::optional<DeltaFunction> function;
};
struct DeltaMessage {
    std::optional<std::string_view> role;
    std::optional<std::string_view> content;
    std::optional<std::vector<DeltaToolCall>> tool_calls;
};
// index defaults to 0. Both message and delta are optional, so the same Choice can read either
// form.
struct Choice {
    int32_t index = 0;
    std::optional<ResponseMessage> message;
    std::optional<DeltaMessage> delta;
    std::optional<std::string_view> finish_reason;
};

/// The "choices" array: every element is checked, the first is kept.
struct FirstChoice {
    // Stays empty when the "choices" array has no elements.
    std::optional<Choice> first;
};

struct Chunk {
    std::string_view id;
    std::string_view object;
    int64_t created = 0;
    std::string_view model;
    // Read through the Codec specialization below, which keeps only the first choice.
    FirstChoice choices;
};

using json::field;
// Each json_fields overload pairs JSON keys with the members they fill and is selected by the
// type_identity tag of its type.
constexpr auto json_fields(std::type_identity<FunctionCall>) {
    return std::tuple{field("name", &FunctionCall::name),
                      field("arguments", &FunctionCall::arguments)};
}
constexpr auto json_fields(std::type_identity<ToolCall>) {
    return std::tuple{field("id", &ToolCall::id), field("type", &ToolCall::type),
                      field("function", &ToolCall::function)};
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
constexpr auto json_fields(std::type_identity<Chunk>) {
    return std::tuple{field("id", &Chunk::id), field("object", &Chunk::object),
                      field("created", &Chunk::created), field("model", &Chunk::model),
                      field("choices", &Chunk::choices)};
}

}  // namespace quorvel::chunk_view

namespace quorvel::json {

// Tells the JSON reader how to fill a FirstChoice from the "choices" array.
template <>
struct Codec<chunk_view::FirstChoice> {
    template <class V>
    static Status read(V& v, chunk_view::FirstChoice& out) {
        // The array sits at nesting level 2 (inside the chunk); its choices at level 3.
        constexpr int CHOICE_DEPTH = 3;
        bool first = true;
        // One scratch Choice is reused for every element after the first, so they are read and
        // checked without being kept.
        chunk_view::Choice scratch;
        return detail::for_each_element(v, [&](V& element) -> Status {
            if (first) {
                first = false;
                out.first.emplace();
                // This element is read directly into the kept slot, and its status goes back
                // through for_each_element.
                return read_json(element, CHOICE_DEPTH, *out.first);
            }
            // Reset so that fields missing from this element do not keep values from the element
            // before.
            scratch = {};
            return read_json(element, CHOICE_DEPTH, scratch);
        });
    }
};

}  // namespace quorvel::json
