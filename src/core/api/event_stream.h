// The server-sent event stream of a completion, turned into the events the chat turn needs:
// pieces of answer text, the completed tool calls, the end, or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/limits.h"
#include "core/api/wire.h"
#include "core/text/utf8.h"

namespace quorvel {

/// The next piece of the answer text.
struct ContentEvent {
    std::string text;
};
/// Every tool call the answer completed, in order; only directly before DoneEvent.
struct ToolCallsEvent {
    std::vector<ToolCall> calls;
};
/// The answer is over.
struct DoneEvent {};
/// The request failed; the text says why.
struct ErrorEvent {
    std::string message;
    /// A limit ended the answer (see StreamLimits): the text received before stands.
    bool cut_off = false;
};

using StreamEvent = std::variant<ContentEvent, ToolCallsEvent, DoneEvent, ErrorEvent>;

/// Receives the events of one request, in order.
using EventSink = std::function<void(StreamEvent)>;

/// The most one answer may make the reader hold; past any of them the answer is cut off.
struct StreamLimits {
    size_t line = MAX_EVENT_LINE_BYTES;       ///< one line, decoded
    size_t text = MAX_ANSWER_TEXT_BYTES;      ///< the answer text, all Content events together
    size_t tool_calls = MAX_TOOL_CALL_BYTES;  ///< the tool calls, by tool_call_cost
};

/// What one tool call costs against a limit: its id, name and arguments, and a fixed share for
/// what it holds besides them, so that a flood of empty calls counts too.
size_t tool_call_cost(const ToolCall& call);

/// Reads the body of an event stream in whatever pieces the network delivers. Lines are split
/// on line feeds (a carriage return stays in the line), only "data: " lines count, "[DONE]"
/// ends the answer, and tool calls are assembled from their fragments, told apart by ids (a
/// chunk's fragments are taken before its finish reason). The sink is called on the feeding
/// thread and may do anything there, JSON parsing included: nothing it receives or the reader
/// still needs refers to a parser buffer.
///
/// A line, the answer text or the tool calls growing past their StreamLimits end the answer
/// with an ErrorEvent that names the limit (`cut_off` set); the Content events before it
/// stand, and the chunk that would have passed the limit sends nothing. The reader never holds
/// more than the limits (and one piece) however the body is cut into pieces.
class EventStreamReader {
  public:
    explicit EventStreamReader(EventSink sink, StreamLimits limits = {})
        : sink_(std::move(sink)), limits_(limits) {}

    /// Handles one piece of body data. Returns true once the answer is over and the rest of
    /// the body is to be left unread: "[DONE]" has been handled (DoneEvent sent), or a limit
    /// was passed (ErrorEvent sent, see error()).
    bool feed(std::string_view piece);

    /// The body ended without "[DONE]": logs and sends DoneEvent. Text still in the buffer and
    /// the tool calls collected so far are dropped.
    void end_of_body();

    /// Pieces of body data received so far.
    uint32_t pieces() const { return pieces_; }

    /// The text of the ErrorEvent that cut the answer off, once a limit has.
    const std::optional<std::string>& error() const { return error_; }

  private:
    bool handle_line(std::string_view line);
    bool take_fragment(const BasicDeltaToolCall<std::string_view>& fragment);
    bool complete_current_call();
    size_t tool_bytes() const;  // what the tool calls hold so far, by tool_call_cost
    bool cut_off(std::string message);
    bool tool_calls_too_large();
    bool finish();

    EventSink sink_;
    StreamLimits limits_;
    Utf8StreamDecoder utf8_;
    std::string decoded_;  // the piece being handled, decoded
    std::string line_;     // the start of a line that has not ended yet
    uint32_t pieces_ = 0;
    size_t text_bytes_ = 0;       // of the Content events sent
    size_t completed_bytes_ = 0;  // tool_call_cost of the completed calls
    std::optional<std::string> call_id_;
    std::optional<std::string> call_name_;
    std::string call_arguments_;
    std::vector<ToolCall> completed_;
    std::optional<std::string> error_;
};

}  // namespace quorvel
