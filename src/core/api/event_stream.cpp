#include "core/api/event_stream.h"

#include <cstring>

#include "core/log.h"

namespace quorvel {

bool EventStreamReader::feed(std::string_view piece) {
    ++pieces_;
    utf8_.decode(piece, buffer_);
    size_t line_start = 0;
    bool finished = false;
    while (!finished) {
        const void* nl = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
        if (!nl) break;
        const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data());
        finished = handle_line(std::string_view(buffer_).substr(line_start, end - line_start));
        line_start = end + 1;
        scanned_ = line_start;
    }
    // Drop the handled lines in one move, so a long line arriving in small pieces is never
    // copied more than once; what is left holds no line feed.
    buffer_.erase(0, line_start);
    scanned_ = buffer_.size();
    return finished;
}

void EventStreamReader::end_of_body() {
    log_err("[API] Stream ended after {} chunks", pieces_);
    sink_(DoneEvent{});
}

bool EventStreamReader::handle_line(std::string_view line) {
    constexpr std::string_view PREFIX = "data: ";
    if (line.size() < PREFIX.size() || line.substr(0, PREFIX.size()) != PREFIX) return false;
    const std::string_view data = line.substr(PREFIX.size());
    if (data == "[DONE]") {
        finish();
        return true;
    }
    // The chunk's texts live in the JSON reader's buffers of this thread, which the sink may
    // reuse by parsing JSON of its own: everything is copied out before the sink is called.
    auto chunk = decode_stream_chunk_view(data);
    if (!chunk || !chunk->choices.first) return false;
    const BasicChoice<std::string_view>& choice = *chunk->choices.first;
    std::optional<std::string> content;
    if (choice.delta) {
        if (choice.delta->content) content.emplace(*choice.delta->content);
        if (choice.delta->tool_calls)
            for (const auto& fragment : *choice.delta->tool_calls) take_fragment(fragment);
    }
    // After the fragments: a chunk may carry the last arguments together with the finish reason.
    if (choice.finish_reason == "tool_calls") complete_current_call();
    // Content comes before any ToolCalls event; fragments themselves send nothing.
    if (content) sink_(ContentEvent{std::move(*content)});
    return false;
}

void EventStreamReader::take_fragment(const BasicDeltaToolCall<std::string_view>& fragment) {
    if (fragment.id) {
        complete_current_call();
        call_id_.emplace(*fragment.id);
    }
    if (fragment.function) {
        if (fragment.function->name) call_name_.emplace(*fragment.function->name);
        if (fragment.function->arguments) call_arguments_ += *fragment.function->arguments;
    }
}

void EventStreamReader::complete_current_call() {
    auto id = std::exchange(call_id_, std::nullopt);
    auto name = std::exchange(call_name_, std::nullopt);
    if (!id || !name) return;  // the arguments wait for the next call that completes
    completed_.push_back(ToolCall{
        std::move(*id), "function", {std::move(*name), std::exchange(call_arguments_, {})}});
}

void EventStreamReader::finish() {
    log_err("[API] Received [DONE] signal after {} chunks", pieces_);
    complete_current_call();
    if (!completed_.empty()) sink_(ToolCallsEvent{std::exchange(completed_, {})});
    sink_(DoneEvent{});
}

}  // namespace quorvel
