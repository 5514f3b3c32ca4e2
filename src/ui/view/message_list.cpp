/*
 * Keeps per-message records for a conversation view. set_source makes one entry per stored
 * message, pointing into the source, and load fills in their senders, sizes and flags in a single
 * visit. add appends entries whose text the list holds in owned_. After each load or add, adopt
 * walks the added entries in order and compares each one with the source's next unmatched message.
 * On a match the entry reads its text from the source from then on. next_source_ and next_owned_
 * record how far that walk got, so a later call picks up where the last one stopped.
 */
#include "ui/view/message_list.h"

#include <algorithm>
#include <limits>

namespace quorvel::ui {

namespace {

// Clamps to UINT32_MAX, so a text longer than 4 GiB records that value instead of wrapping.
uint32_t saturated(size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void MessageList::set_source(size_t stored, std::shared_ptr<MessageSource> source) {
    // Stored messages must be entries [0, stored), so the source can only be set while the list is
    // still empty.
    if (!entries_.empty()) return;
    source_ = std::move(source);
    // Without a source, `stored` is ignored: there are no stored entries and the list counts as
    // loaded.
    stored_ = source_ ? stored : 0;
    next_source_ = stored_;
    next_owned_ = stored_;
    entries_.resize(stored_);
    for (size_t i = 0; i < stored_; ++i) entries_[i].source_index = static_cast<uint32_t>(i);
    loaded_ = stored_ == 0;
}

void MessageList::load() {
    if (loaded_) return;
    // prepare may wait for the disk.
    if (!source_->ready()) source_->prepare();
    source_->visit(0, stored_, [this](size_t i, const MessageRef& m) {
        Entry& e = entries_[i];
        e.size = saturated(m.text.size());
        e.sender = sender_index(m.sender);
        e.from_user = m.fromUser;
        e.error = m.error;
    });
    loaded_ = true;
    // adopt skips everything until the list is loaded, so messages added before load are matched
    // only here.
    adopt();
}

uint8_t MessageList::sender_index(std::string_view sender) {
    for (size_t i = 0; i < senders_.size(); ++i)
        if (senders_[i] == sender) return static_cast<uint8_t>(i);
    // Senders are a handful of names; past that many, the last slot is reused rather than grown.
    if (senders_.size() > std::numeric_limits<uint8_t>::max()) {
        // With 256 names held (indices 0 to 255), any new name overwrites slot 255 and gets index
        // 255.
        senders_.back() = std::string(sender);
        return std::numeric_limits<uint8_t>::max();
    }
    senders_.emplace_back(sender);
    return static_cast<uint8_t>(senders_.size() - 1);
}

void MessageList::add(std::string_view sender, std::string_view text, bool from_user, bool error) {
    Entry e;
    e.size = saturated(text.size());
    e.sender = sender_index(sender);
    e.from_user = from_user;
    e.error = error;
    // The text is keyed by the new message's index, taken before push_back makes entries_ one
    // longer.
    owned_.emplace(entries_.size(), std::string(text));
    entries_.push_back(e);
    adopt();
}

std::string MessageList::text(size_t i) const {
    std::string out;
    with_text(i, [&](std::string_view t) { out.assign(t); });
    return out;
}

void MessageList::adopt() {
    if (!source_ || !loaded_) return;
    while (next_owned_ < entries_.size()) {
        Entry& e = entries_[next_owned_];
        auto own = owned_.find(next_owned_);
        // Stored messages have no owned text, and given-up messages keep theirs, so both are
        // passed over.
        if (own == owned_.end() || e.given_up) {
            ++next_owned_;
            continue;
        }
        enum class Match { Missing, Same, Different } match = Match::Missing;
        // Only the source's next unmatched message is compared, and both the text and fromUser
        // must agree.
        source_->visit(next_source_, next_source_ + 1, [&](size_t, const MessageRef& m) {
            match =
                m.text == own->second && m.fromUser == e.from_user ? Match::Same : Match::Different;
        });
        if (match == Match::Missing) return;  // not stored yet: looked at again later
        if (match == Match::Same) {
            // For example, with 2 stored messages an add makes entry 2; once the source holds a
            // message 2 that agrees, entry 2 reads from source index 2 and next_source_ becomes 3.
            e.source_index = static_cast<uint32_t>(next_source_++);
            owned_.erase(own);
        } else {
            // next_source_ is left as it is, so the following added message is compared with the
            // same source message.
            e.given_up = true;  // shown only here (a notice that is not stored)
        }
        ++next_owned_;
    }
}

}  // namespace quorvel::ui
