// The server-sent events format (text/event-stream): a body read in whatever pieces the
// network delivers, turned into events. Lines end at CR, LF or CR LF; "data" lines of one event
// are joined with line feeds; "event", "id" and "retry" are kept; comments are skipped. A bound
// on one event's size keeps a peer that never ends an event from growing memory.
//
// Example:
//   SseParser sse(1 << 20, [&](const SseEvent& e) { handle(e.data); });
//   if (!sse.feed(piece)) give_up();  // an event grew beyond the bound
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/line_splitter.h"

namespace quorvel::net {

/// One dispatched event.
struct SseEvent {
    std::string type;  ///< the "event" field; empty means "message"
    std::string data;  ///< the "data" lines joined with line feeds
    std::string id;    ///< the last event id at dispatch time
};

class SseParser {
  public:
    /// `on_event` is called on the feeding thread for each event that has data (an event with
    /// no data only updates the last event id, as in a browser).
    SseParser(size_t max_event_bytes, std::function<void(const SseEvent&)> on_event);

    /// Handles one piece of the body. Returns false once a line or an event has grown beyond
    /// the bound; nothing more is taken after that.
    bool feed(std::string_view piece);

    /// The last event id the stream has set (empty when none).
    const std::string& last_event_id() const { return last_id_; }
    /// The reconnection time the stream asked for, if it did.
    std::optional<std::chrono::milliseconds> retry() const { return retry_; }

  private:
    bool line(std::string_view line);
    void dispatch();

    size_t max_event_;
    std::function<void(const SseEvent&)> on_event_;
    LineSplitter lines_;
    bool first_ = true;  // a byte order mark may open the stream
    bool has_data_ = false;
    bool too_big_ = false;
    std::string type_;
    std::string data_;
    std::string last_id_;
    std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace quorvel::net
