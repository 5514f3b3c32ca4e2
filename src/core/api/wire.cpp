/*
 * Binds the wire records to the JSON reader and writer by listing each record's keys, and decodes
 * stream chunks. Owned and view records share templated field lists. A dedicated codec reads a
 * view chunk's choices but keeps only the first. Decoding tries the text as it is and, only when
 * that fails, retries once after replacing lone escaped surrogates with the escape of U+FFFD.
 */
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

// Written once per Text, so owned and view records read exactly the same keys.
template <class Text>
constexpr auto json_fields(std::type_identity<BasicFunctionCall<Text>>) {
    using R = BasicFunctionCall<Text>;
    return std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicToolCall<Text>>) {
    using R = BasicToolCall<Text>;
    return std::tuple{field("id", &R::id), field("type", &R::type),
                      field("function", &R::function)};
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

template <class Text>
constexpr auto json_fields(std::type_identity<BasicResponseMessage<Text>>) {
    using R = BasicResponseMessage<Text>;
    return std::tuple{field("role", &R::role), field("content", &R::content),
                      field("tool_calls", &R::tool_calls)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicDeltaFunction<Text>>) {
    using R = BasicDeltaFunction<Text>;
    return std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicDeltaToolCall<Text>>) {
    using R = BasicDeltaToolCall<Text>;
    return std::tuple{field("index", &R::index), field("id", &R::id), field("type", &R::type),
                      field("function", &R::function)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicDeltaMessage<Text>>) {
    using R = BasicDeltaMessage<Text>;
    return std::tuple{field("role", &R::role), field("content", &R::content),
                      field("tool_calls", &R::tool_calls)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicChoice<Text>>) {
    using R = BasicChoice<Text>;
    return std::tuple{field("index", &R::index), field("message", &R::message),
                      field("delta", &R::delta), field("finish_reason", &R::finish_reason)};
}

template <class Text>
constexpr auto json_fields(std::type_identity<BasicStreamChunk<Text>>) {
    using R = BasicStreamChunk<Text>;
    return std::tuple{field("id", &R::id), field("object", &R::object),
                      field("created", &R::created), field("model", &R::model),
                      field("choices", &R::choices)};
}

}  // namespace quorvel

namespace quorvel::json {

// The "choices" of a chunk read in place: every element is checked, the first is kept.
template <>
struct Codec<ChoiceList<std::string_view>> {
    // Every element is parsed, so a malformed later choice still fails the chunk, but only the
    // first is stored.
    template <class V>
    static Status read(V& v, ChoiceList<std::string_view>& out) {
        // The array sits at nesting level 2 (inside the chunk); its choices at level 3.
        constexpr int CHOICE_DEPTH = 3;
        // One reused record for all choices after the first; nothing read into it is kept.
        BasicChoice<std::string_view> scratch;
        return detail::for_each_element(v, [&](V& element) -> Status {
            // The first element is parsed straight into out.first, which stays engaged from then
            // on, so later elements go to scratch.
            if (!out.first) return read_json(element, CHOICE_DEPTH, out.first.emplace());
            // Reset so that a key missing from this choice does not keep a value read from the
            // previous one.
            scratch = {};
            return read_json(element, CHOICE_DEPTH, scratch);
        });
    }
};

}  // namespace quorvel::json

namespace quorvel {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1 when there is none.
int escaped_unit(std::string_view text, size_t i) {
    // Needs six characters (backslash, u, four hex digits); a shorter tail at the end of the text
    // gives -1.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hex_value(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Units D800 to DBFF open a UTF-16 pair; DC00 to DFFF close one.
bool is_high_surrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The JSON text with every escaped surrogate that is not half of a pair replaced by the escape
// of U+FFFD (same length); nothing when there is none. Some servers cut a text between the two
// halves of a pair; the JSON reader refuses the whole chunk for it, and with it the rest of the
// chunk's text.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    std::optional<std::string> mended;
    // Once no backslash is left, find returns npos, which is never below size, so the loop ends.
    for (size_t i = text.find('\\'); i < text.size(); i = text.find('\\', i)) {
        const int unit = escaped_unit(text, i);
        if (unit < 0) {
            i += 2;  // any other escape, an escaped backslash included
            continue;
        }
        // A high half directly followed by a low half is a valid pair; both escapes (12
        // characters) are kept.
        if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
            i += 12;
            continue;
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // The copy is made at the first replacement only, so text with nothing to mend is
            // never copied.
            if (!mended) mended.emplace(text);
            // The replacement has the same length, so offsets found in text still match in mended.
            mended->replace(i, 6, "\\ufffd");
        }
        i += 6;
    }
    return mended;
}

template <class Chunk>
Result<Chunk> decode_chunk(std::string_view text) {
    auto chunk = json::parse<Chunk>(text);
    // Mending runs only after a failed parse, so a well-formed chunk is parsed once.
    if (chunk) return chunk;
    if (auto mended = mend_lone_surrogates(text))
        return json::parse<Chunk>(std::string_view(*mended));
    // With nothing to mend, the error of the first parse is returned.
    return chunk;
}

}  // namespace

std::string encode_chat_request(const ChatRequest& request) {
    return json::to_json(request);
}

Result<StreamChunk> decode_stream_chunk(std::string_view text) {
    return decode_chunk<StreamChunk>(text);
}

Result<StreamChunkView> decode_stream_chunk_view(std::string_view text) {
    return decode_chunk<StreamChunkView>(text);
}

}  // namespace quorvel
