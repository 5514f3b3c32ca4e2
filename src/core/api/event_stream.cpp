#include "core/api/event_stream.h"

#include <cstring>

#include "core/api/chunk_view.h"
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
    auto chunk = json::parse<chunk_view::Chunk>(data);
    if (!chunk || !chunk->choices.first) return false;
    chunk_view::Choice& choice = *chunk->choices.first;
    if (choice.finish_reason == "tool_calls") complete_current_call();
    if (!choice.delta) return false;
    chunk_view::DeltaMessage& delta = *choice.delta;
    if (delta.content) sink_(ContentEvent{std::string(*delta.content)});
    if (delta.tool_calls) {
        for (const chunk_view::DeltaToolCall& fragment : *delta.tool_calls) {
            if (fragment.id) {
                complete_current_call();
                call_id_ = std::string(*fragment.id);
            }
            if (fragment.function) {
                if (fragment.function->name) call_name_ = std::string(*fragment.function->name);
                if (fragment.function->arguments) call_arguments_ += *fragment.function->arguments;
            }
        }
    }
    return false;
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
