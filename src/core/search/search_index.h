// Search over every conversation: titles and message texts, folded (fold.h), newest first.
//
// The index keeps a folded copy of every title and message, so that a query is one scan of
// folded text. It is brought up to date before each search; when nothing changed (the usual
// case between two keystrokes) that is one comparison pass under the read lock. Otherwise
// conversations whose title, message count or last message changed are copied again (under
// short read locks, one conversation at a time, so a writer never waits long) and folded
// outside the lock; messages only ever get appended, so a conversation that grew folds only
// its new messages. Snippets are made for the hits shown, from the original texts.
//
// Example (on a worker thread):
//   SearchIndex index;
//   index.refresh(state);
//   if (auto results = index.search(state, "café", {}, [] { return false; }))
//       for (const SearchHit& hit : results->hits) show(hit);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.h"

namespace quorvel {

/// One conversation title or message that holds the query.
struct SearchHit {
    std::string conversation_id;
    std::string conversation_title;
    /// The message's position in its conversation (oldest first); absent when the title matched.
    std::optional<size_t> message_index;
    MessageRole role = MessageRole::User;  ///< the message's sender (meaningless for a title)
    /// The message's time; for a title, the conversation's latest activity.
    Timestamp timestamp;
    /// The text around the first match, on one line (controls shown as spaces), valid UTF-8,
    /// with "…" where it was cut.
    std::string snippet;
    size_t match_begin = 0;  ///< byte offset of the match in `snippet`
    size_t match_end = 0;    ///< byte offset just past the match in `snippet`
};

/// What one search found.
struct SearchResults {
    std::vector<SearchHit> hits;  ///< newest first, at most SearchOptions::max_hits
    size_t total = 0;             ///< every title and message that holds the query
};

/// How many hits are made into results, and how long their snippets are.
struct SearchOptions {
    size_t max_hits = 200;        ///< hits beyond these are only counted
    size_t context_before = 30;   ///< characters shown before the match, at most
    size_t snippet_length = 110;  ///< characters of a snippet, at most (longer matches excepted)
};

/// Returns true when the search should stop (a newer query came).
using CancelCheck = std::function<bool()>;

/// The snippet of `text` around bytes [begin, end) (see SearchHit::snippet).
SearchHit make_snippet(std::string_view text, size_t begin, size_t end,
                       const SearchOptions& options);

/// The folded titles and messages of every conversation. Not thread-safe: one thread at a time.
class SearchIndex {
  public:
    /// Brings the index up to the state's conversations (see the file comment).
    void refresh(const SharedState& state);

    /// The titles and messages that hold `query` (trimmed and folded), newest first; an empty
    /// query finds nothing. Texts for the snippets are read from `state`; a conversation deleted
    /// since the last refresh is left out. Returns nothing when `cancelled` says so.
    std::optional<SearchResults> search(const SharedState& state, std::string_view query,
                                        const SearchOptions& options,
                                        const CancelCheck& cancelled) const;

    /// How many conversations the index holds.
    size_t conversation_count() const { return conversations_.size(); }

  private:
    struct Folded {
        std::string id;
        std::string title;
        std::string folded_title;
        std::vector<std::string> messages;  // folded, oldest first
        std::vector<Timestamp> times;
        std::vector<MessageRole> roles;
        std::string last_message_id;
        Timestamp activity;   // the latest of updated_at and the last message's time
        size_t position = 0;  // in AppState::conversations at the last refresh
    };
    struct Entry {
        Timestamp time;
        uint32_t conversation;
        int32_t message;  // -1: the title
    };

    std::vector<Folded> conversations_;
};

}  // namespace quorvel
