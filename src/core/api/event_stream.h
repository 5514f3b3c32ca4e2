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
};

using StreamEvent = std::variant<ContentEvent, ToolCallsEvent, DoneEvent, ErrorEvent>;

/// Receives the events of one request, in order.
using EventSink = std::function<void(StreamEvent)>;

/// Reads the body of an event stream in whatever pieces the network delivers. Lines are split
/// on line feeds (a carriage return stays in the line), only "data: " lines count, "[DONE]"
/// ends the answer, and tool calls are assembled from their fragments, told apart by ids (a
/// chunk's fragments are taken before its finish reason). The sink is called on the feeding
/// thread and may do anything there, JSON parsing included: nothing it receives or the reader
/// still needs refers to a parser buffer.
class EventStreamReader {
  public:
    explicit EventStreamReader(EventSink sink) : sink_(std::move(sink)) {}

    /// Handles one piece of body data. Returns true once "[DONE]" has been handled: the answer
    /// is complete and the rest of the body is to be ignored.
    bool feed(std::string_view piece);

    /// The body ended without "[DONE]": logs and sends DoneEvent. Text still in the buffer and
    /// the tool calls collected so far are dropped.
    void end_of_body();

    /// Pieces of body data received so far.
    uint32_t pieces() const { return pieces_; }

  private:
    bool handle_line(std::string_view line);
    void take_fragment(const BasicDeltaToolCall<std::string_view>& fragment);
    void complete_current_call();
    void finish();

    EventSink sink_;
    Utf8StreamDecoder utf8_;
    std::string buffer_;  // decoded text not yet split into lines
    size_t scanned_ = 0;  // buffer_[0, scanned_) holds no line feed
    uint32_t pieces_ = 0;
    std::optional<std::string> call_id_;
    std::optional<std::string> call_name_;
    std::string call_arguments_;
    std::vector<ToolCall> completed_;
};

}  // namespace quorvel
