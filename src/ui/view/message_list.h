// The messages a conversation view shows: who sent each and its text, read from the stored
// conversation where it is there and kept by the list only where it is not. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/message_source.h"

namespace quorvel::ui {

/// Message i stays message i: stored messages come first (their number is known up front), and
/// messages added later follow in order. Each message costs a small fixed record; its text is
/// held once, by the source when the source has it. A message added here (the user's question,
/// an answer) is kept until the source is found to hold the same text at the next place, and
/// then read from there.
///
/// Example:
///   MessageList list;
///   list.set_source(2, source);   // stored messages 0 and 1
///   list.load();                  // reads who sent them and how long they are
///   list.add("You", "hi", true);  // message 2
///   list.with_text(2, [](std::string_view t) { ... });
class MessageList {
  public:
    /// The first `stored` messages are the source's messages [0, stored). Only before any add.
    void set_source(size_t stored, std::shared_ptr<MessageSource> source);
    /// Whether the stored messages have been read (load); true without any.
    bool loaded() const { return loaded_; }
    /// The source's messages can be read without a wait.
    bool source_ready() const { return !source_ || source_->ready(); }
    /// The source (nullptr without one).
    const std::shared_ptr<MessageSource>& source() const { return source_; }
    /// Reads the senders and sizes of the stored messages; prepares the source first if it is
    /// not ready. Nothing once loaded.
    void load();

    /// How many messages there are.
    size_t size() const { return entries_.size(); }
    /// Appends a message; `error` marks a failed turn's error reply.
    void add(std::string_view sender, std::string_view text, bool from_user, bool error = false);

    /// The name shown with message `i`.
    std::string_view sender(size_t i) const { return senders_[entries_[i].sender]; }
    /// Whether message `i` is the user's (shown as typed, in the user's style).
    bool from_user(size_t i) const { return entries_[i].from_user; }
    /// Whether message `i` is a failed turn's error reply (shown in the error style).
    bool is_error(size_t i) const { return entries_[i].error; }
    /// The length of message `i`'s text in bytes (0 until loaded for stored ones).
    size_t text_size(size_t i) const { return entries_[i].size; }
    /// Calls `read(std::string_view)` with message `i`'s text (empty when the source has lost
    /// it). The text is valid only during the call.
    template <class F>
    void with_text(size_t i, F&& read) const {
        const Entry& e = entries_[i];
        if (e.source_index == NOT_IN_SOURCE) {
            auto it = owned_.find(i);
            read(it == owned_.end() ? std::string_view() : std::string_view(it->second));
            return;
        }
        bool found = false;
        source_->visit(e.source_index, e.source_index + 1, [&](size_t, const MessageRef& m) {
            found = true;
            read(m.text);
        });
        if (!found) read(std::string_view());
    }
    /// Message `i`'s text, copied.
    std::string text(size_t i) const;

    /// How many messages keep their own copy of their text (for tests of sharing).
    size_t owned_count() const { return owned_.size(); }

  private:
    static constexpr uint32_t NOT_IN_SOURCE = UINT32_MAX;
    struct Entry {
        uint32_t source_index = NOT_IN_SOURCE;
        uint32_t size = 0;  // bytes, saturated
        uint8_t sender = 0;
        bool from_user = false;
        bool error = false;
        bool given_up = false;  // kept for good: the source holds something else in its place
    };

    uint8_t sender_index(std::string_view sender);
    /// Moves added messages whose text the source now holds over to the source.
    void adopt();

    std::shared_ptr<MessageSource> source_;
    std::vector<Entry> entries_;
    std::vector<std::string> senders_;
    std::map<size_t, std::string> owned_;  // texts of messages the source does not hold
    size_t stored_ = 0;
    bool loaded_ = true;
    size_t next_source_ = 0;  // the source's next message not matched to one of ours
    size_t next_owned_ = 0;   // our first added message not matched yet
};

}  // namespace quorvel::ui
