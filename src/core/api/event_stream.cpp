#include "core/api/event_stream.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"

namespace quorvel {
namespace {

// What a tool call holds besides its texts: its strings, its type and its place in lists.
constexpr size_t TOOL_CALL_OVERHEAD = 128;

// Storage beyond this is given back once the text in it has been handled, so one long line does
// not keep its memory for the rest of the answer.
constexpr size_t KEPT_CAPACITY = 64 * 1024;

void clear_and_release(std::string& text) {
    if (text.capacity() > KEPT_CAPACITY)
        std::string().swap(text);
    else
        text.clear();
}

// Appends without letting the capacity outgrow `limit` (a doubling would reach twice it).
void append_within(std::string& text, std::string_view more, size_t limit) {
    const size_t needed = text.size() + more.size();
    if (needed > text.capacity()) text.reserve(std::min(limit, std::max(needed, 2 * text.size())));
    text.append(more);
}

}  // namespace

size_t tool_call_cost(const ToolCall& call) {
    return call.id.size() + call.function.name.size() + call.function.arguments.size() +
           TOOL_CALL_OVERHEAD;
}

bool EventStreamReader::feed(std::string_view piece) {
    ++pieces_;
    decoded_.clear();
    utf8_.decode(piece, decoded_);
    std::string_view rest = decoded_;
    bool over = false;
    while (!over && !rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view part = rest.substr(0, nl);
        if (part.size() > limits_.line - line_.size()) {
            over = cut_off(fmt::format(
                "the answer was cut off: a line of its event stream is longer than the limit "
                "of {}",
                limit_text(limits_.line)));
            break;
        }
        if (nl == std::string_view::npos) {
            append_within(line_, part, limits_.line);
            break;
        }
        rest.remove_prefix(nl + 1);
        if (line_.empty()) {
            over = handle_line(part);
        } else {
            line_.append(part);
            over = handle_line(line_);
            clear_and_release(line_);
        }
    }
    clear_and_release(decoded_);
    return over;
}

void EventStreamReader::end_of_body() {
    log_err("[API] Stream ended after {} chunks", pieces_);
    sink_(DoneEvent{});
}

bool EventStreamReader::handle_line(std::string_view line) {
    constexpr std::string_view PREFIX = "data: ";
    if (line.size() < PREFIX.size() || line.substr(0, PREFIX.size()) != PREFIX) return false;
    const std::string_view data = line.substr(PREFIX.size());
    if (data == "[DONE]") return finish();
    // The chunk's texts live in the JSON reader's buffers of this thread, which the sink may
    // reuse by parsing JSON of its own: everything is copied out before the sink is called.
    auto chunk = decode_stream_chunk_view(data);
    if (!chunk || !chunk->choices.first) return false;
    const BasicChoice<std::string_view>& choice = *chunk->choices.first;
    std::optional<std::string> content;
    if (choice.delta) {
        if (const auto& text = choice.delta->content) {
            if (text->size() > limits_.text - text_bytes_)
                return cut_off(
                    fmt::format("the answer was cut off: its text is longer than the limit of {}",
                                limit_text(limits_.text)));
            content.emplace(*text);
        }
        if (choice.delta->tool_calls)
            for (const auto& fragment : *choice.delta->tool_calls)
                if (!take_fragment(fragment)) return tool_calls_too_large();
    }
    // After the fragments: a chunk may carry the last arguments together with the finish reason.
    if (choice.finish_reason == "tool_calls" && !complete_current_call())
        return tool_calls_too_large();
    // Content comes before any ToolCalls event; fragments themselves send nothing.
    if (content) {
        text_bytes_ += content->size();
        sink_(ContentEvent{std::move(*content)});
    }
    return false;
}

size_t EventStreamReader::tool_bytes() const {
    return completed_bytes_ + (call_id_ ? call_id_->size() : 0) +
           (call_name_ ? call_name_->size() : 0) + call_arguments_.size();
}

bool EventStreamReader::take_fragment(const BasicDeltaToolCall<std::string_view>& fragment) {
    // Each text is checked before it is taken: tool_bytes() never passes the limit.
    if (fragment.id) {
        if (!complete_current_call()) return false;
        if (fragment.id->size() > limits_.tool_calls - tool_bytes()) return false;
        call_id_.emplace(*fragment.id);
    }
    if (!fragment.function) return true;
    if (const auto& name = fragment.function->name) {
        const size_t others = tool_bytes() - (call_name_ ? call_name_->size() : 0);
        if (name->size() > limits_.tool_calls - others) return false;
        call_name_.emplace(*name);
    }
    if (const auto& arguments = fragment.function->arguments) {
        if (arguments->size() > limits_.tool_calls - tool_bytes()) return false;
        call_arguments_ += *arguments;
    }
    return true;
}

bool EventStreamReader::complete_current_call() {
    if (call_id_ && call_name_) {
        if (TOOL_CALL_OVERHEAD > limits_.tool_calls - tool_bytes()) return false;
        completed_.push_back(
            ToolCall{std::exchange(*call_id_, {}),
                     "function",
                     {std::exchange(*call_name_, {}), std::exchange(call_arguments_, {})}});
        completed_bytes_ += tool_call_cost(completed_.back());
    }
    // Without an id or a name the arguments wait for the next call that completes.
    call_id_.reset();
    call_name_.reset();
    return true;
}

bool EventStreamReader::cut_off(std::string message) {
    log_err("[API] Stopped reading the stream after {} chunks: {}", pieces_, message);
    error_ = message;
    sink_(ErrorEvent{std::move(message), true});
    return true;
}

bool EventStreamReader::tool_calls_too_large() {
    return cut_off(
        fmt::format("the answer was cut off: its tool calls are larger than the limit of {}",
                    limit_text(limits_.tool_calls)));
}

bool EventStreamReader::finish() {
    log_err("[API] Received [DONE] signal after {} chunks", pieces_);
    if (!complete_current_call()) return tool_calls_too_large();
    if (!completed_.empty()) sink_(ToolCallsEvent{std::exchange(completed_, {})});
    sink_(DoneEvent{});
    return true;
}

}  // namespace quorvel
