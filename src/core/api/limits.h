// What a chat server can make the program hold. Past each limit the answer ends with an error
// that names the limit, and whatever came before it stands, so no server (hostile, broken or
// just verbose) can fill the memory or freeze the window with one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

/// The bytes of an error response's body that are read and shown; the rest is left unread.
inline constexpr size_t MAX_ERROR_BODY_BYTES = 64 * 1024;
/// One line of the event stream, as decoded text.
inline constexpr size_t MAX_EVENT_LINE_BYTES = 16 * 1024 * 1024;
/// The answer text of one request.
inline constexpr size_t MAX_ANSWER_TEXT_BYTES = 16 * 1024 * 1024;
/// The tool calls of one answer, and those of one turn together with their results, counted
/// by tool_call_cost (event_stream.h) and by the results' text.
inline constexpr size_t MAX_TOOL_CALL_BYTES = 16 * 1024 * 1024;

/// A limit as the messages name it: "64 KiB", "16 MiB", "1000 bytes".
std::string limit_text(size_t bytes);

/// `text` with the mark of a cut after it: "{text}…(N bytes more)", where N counts the bytes
/// left out; "{text}…(at least N bytes more)" when only a lower bound is known.
std::string with_cut_mark(std::string text, uint64_t more, bool exact = true);

}  // namespace quorvel
