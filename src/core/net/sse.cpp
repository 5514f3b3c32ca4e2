#include "core/net/sse.h"

#include <charconv>

namespace quorvel::net {

SseParser::SseParser(size_t max_event_bytes, std::function<void(const SseEvent&)> on_event)
    : max_event_(max_event_bytes), on_event_(std::move(on_event)), lines_(max_event_bytes, true) {}

bool SseParser::feed(std::string_view piece) {
    if (too_big_) return false;
    const bool ok = lines_.feed(piece, [this](std::string_view l) {
        if (!too_big_ && !line(l)) too_big_ = true;
    });
    if (!ok) too_big_ = true;
    return !too_big_;
}

bool SseParser::line(std::string_view line) {
    if (first_) {
        first_ = false;  // a byte order mark may open the stream
        if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    }
    if (line.empty()) {
        dispatch();
        return true;
    }
    if (line.front() == ':') return true;  // a comment, often a keep-alive
    std::string_view name = line;
    std::string_view value;
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (name == "data") {
        if (data_.size() + value.size() + 1 > max_event_) return false;
        if (has_data_) data_ += '\n';
        data_.append(value);
        has_data_ = true;
    } else if (name == "event") {
        type_.assign(value.substr(0, 256));
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_.assign(value.substr(0, 1024));
    } else if (name == "retry") {
        unsigned long ms = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (error == std::errc() && end == value.data() + value.size())
            retry_ = std::chrono::milliseconds(ms);
    }
    return true;
}

void SseParser::dispatch() {
    if (has_data_) on_event_(SseEvent{type_, data_, last_id_});
    has_data_ = false;
    data_.clear();
    type_.clear();
    // A large event's buffer is not kept for the rest of the stream.
    if (data_.capacity() > 64 * 1024) data_.shrink_to_fit();
}

}  // namespace quorvel::net
