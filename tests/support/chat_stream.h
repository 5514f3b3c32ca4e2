// Event-stream bodies as a chat service sends them, for tests of the chat request and turn.
#pragma once

#include <string>

namespace quorvel::test::chat_stream {

inline const std::string DONE = "data: [DONE]\n\n";

/// One data line carrying a piece of answer text (JSON-escaped already).
inline std::string chunk(const std::string& text) {
    return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
           text + "\"}}]}\n\n";
}

/// A whole answer of one text.
inline std::string content_stream(const std::string& text) {
    return chunk(text) + DONE;
}

/// A whole answer asking for one tool call, optionally after some text.
inline std::string tool_call_stream(const std::string& id, const std::string& name,
                                    const std::string& args, const std::string& text_too = "") {
    return (text_too.empty() ? "" : chunk(text_too)) +
           R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":")" +
           id + R"(","type":"function","function":{"name":")" + name + R"(","arguments":")" + args +
           "\"}}]}}]}\n\n" + DONE;
}

}  // namespace quorvel::test::chat_stream
