// Realistic event-stream payloads for benchmarks: content deltas of 1 to 20 characters and
// tool-call argument fragments, as a chat service sends them.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace quorvel::bench {

// The piece is inserted between the quotes as it stands, so it must already be escaped JSON string
// text. Every other field is fixed, so payloads differ in size only by their piece.
inline std::string content_chunk(const std::string& piece) {
    return R"({"id":"chatcmpl-9x7YzQ2","object":"chat.completion.chunk","created":1761141600,)"
           R"("model":"quorvel-apex","system_fingerprint":"fp_3a1b2c4d","choices":[{"index":0,)"
           R"("delta":{"content":")" +
           piece + R"("},"logprobs":null,"finish_reason":null}]})";
}

// Like content_chunk, except that the piece becomes the first tool call's arguments text and the
// delta has no content.
inline std::string tool_fragment_chunk(const std::string& piece) {
    return R"({"id":"chatcmpl-9x7YzQ2","object":"chat.completion.chunk","created":1761141600,)"
           R"("model":"quorvel-apex","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,)"
           R"("function":{"arguments":")" +
           piece + R"("}}]},"finish_reason":null}]})";
}

/// `count` chunk payloads (no "data: " prefix): nine content deltas to one tool fragment.
inline std::vector<std::string> chunk_payloads(size_t count, unsigned seed = 42) {
    // The entries are already JSON-escaped ("\\n" is a backslash followed by n), so content_chunk
    // can insert them unchanged. Some entries hold non-ASCII characters.
    static const std::vector<std::string> words = {"The",
                                                   " quick",
                                                   " brown",
                                                   " fox",
                                                   " jumps",
                                                   " over",
                                                   " the",
                                                   " lazy",
                                                   " dog",
                                                   ".",
                                                   "\\n",
                                                   " caf\u00e9",
                                                   " na\u00efve",
                                                   " \\\"quoted\\\"",
                                                   " 42",
                                                   ",",
                                                   " and",
                                                   " \u00fcber",
                                                   " r\u00e9sum\u00e9s",
                                                   " \u2014",
                                                   " tokens",
                                                   " stream"};
    static const std::vector<std::string> fragments = {
        "{\\\"", "url", "\\\":\\\"", "https://", "example.org", "/path", "?q=1", "\\\"}"};
    // A fixed seed makes every call with the same count and seed return the same payloads, so
    // separate runs and benchmarks compare the same input.
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Indices 9, 19, 29 and so on become tool fragments, one payload in ten.
        if (i % 10 == 9) {
            // Each fragment is drawn on its own, so the concatenated arguments do not follow the
            // order the fragments are listed in.
            out.push_back(tool_fragment_chunk(fragments[rng() % fragments.size()]));
        } else {
            std::string piece = words[rng() % words.size()];
            // target is a byte count from 1 to 20, and words are appended until the piece reaches
            // it, so the last word can carry it past. For example, target 2 with " fox" drawn
            // first stops at once at 4 bytes.
            const size_t target = 1 + rng() % 20;
            while (piece.size() < target) piece += words[rng() % words.size()];
            out.push_back(content_chunk(piece));
        }
    }
    return out;
}

}  // namespace quorvel::bench
