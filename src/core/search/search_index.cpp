/*
 * Keeps the search index in step with the shared state and answers queries from it. refresh
 * compares the state with conversations_ and keeps each Folded record whose title, message count
 * and last message id still match. For a changed conversation it copies the texts with
 * copy_conversation under a short read lock and folds only the messages past what the record
 * already held. search scans the folded texts for the folded query, orders the hits newest first,
 * copies the originals of the shown hits under one read lock, then folds each again with origins
 * so that the match can be placed in the original bytes for the snippet.
 */
#include "core/search/search_index.h"

#include <algorithm>
#include <unordered_map>

#include "core/search/fold.h"
#include "core/state/store.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// A conversation as the refresh first sees it: enough to tell whether it changed.
struct Outline {
    std::string id;
    std::string title;
    std::string last_message_id;
    // The message count; together with title and last_message_id it decides whether the prior
    // Folded record is reused untouched.
    size_t count = 0;
};

// What a refresh copies of one changed conversation under the read lock.
struct Copied {
    std::string title;
    Timestamp activity;
    size_t from = 0;  // the first message copied
    // texts, times and roles run in parallel: entry k belongs to message from + k of the
    // conversation.
    std::vector<std::string> texts;
    std::vector<Timestamp> times;
    std::vector<MessageRole> roles;
    // Stays empty for a conversation without messages, the same empty id the outline records for
    // it.
    std::string last_message_id;
};

// Checks the position from the last refresh first, which costs one comparison. It falls back to a
// linear find_conversation when conversations were inserted, removed or reordered since then, and
// returns null when the id is gone.
const Conversation* at_position(const AppState& s, size_t position, std::string_view id) {
    if (position < s.conversations.size() && s.conversations[position].id == id)
        return &s.conversations[position];
    return find_conversation(s, id);
}

// Copies messages [from, end) of the conversation at `position`; everything when the message
// before `from` is no longer the one the index folded last. Nothing when it is gone.
std::optional<Copied> copy_conversation(const SharedState& state, size_t position,
                                        const std::string& id, size_t from,
                                        const std::string& expected_last) {
    // Runs under the read lock, so the check against expected_last and the copies all see one
    // consistent conversation.
    return with_state_read(state, [&](const AppState& s) -> std::optional<Copied> {
        const Conversation* c = at_position(s, position, id);
        if (!c) return std::nullopt;
        Copied copy;
        copy.title = c->title;
        copy.activity = last_activity(*c);
        // Copies everything again when messages shrank (from past the end) or when the message
        // just before from is not the one folded last. For example, from 5 with messages[4].id
        // differing from expected_last means the four folded messages before it cannot be kept.
        if (from > c->messages.size() || (from > 0 && c->messages[from - 1].id != expected_last))
            from = 0;
        copy.from = from;
        for (size_t i = from; i < c->messages.size(); ++i) {
            copy.texts.push_back(c->messages[i].content);
            copy.times.push_back(c->messages[i].timestamp);
            copy.roles.push_back(c->messages[i].role);
        }
        if (!c->messages.empty()) copy.last_message_id = c->messages.back().id;
        return copy;
    });
}

// Only ASCII space, tab, newline and carriage return are trimmed; other whitespace stays in the
// query.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Whether `text` holds `folded_query`. (std::string_view::find looks for the first byte with
// memchr: measured faster here than glibc's memmem when that byte is rare, as a word's is.)
bool contains(std::string_view text, std::string_view folded_query) {
    return text.find(folded_query) != std::string_view::npos;
}

// A UTF-8 continuation byte has the bit form 10xxxxxx.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Steps back count characters from byte pos, stopping at 0. Each step takes one byte plus at most
// three continuation bytes before it, so a long run of stray continuation bytes counts as several
// characters.
size_t back_chars(std::string_view text, size_t pos, size_t count) {
    for (; count > 0 && pos > 0; --count) {
        --pos;
        for (int i = 0; i < 3 && pos > 0 && continuation(text[pos]); ++i) --pos;
    }
    return pos;
}

// Each step takes one byte and every continuation byte after it, so the result is a character
// boundary or text.size().
size_t forward_chars(std::string_view text, size_t pos, size_t count) {
    for (; count > 0 && pos < text.size(); --count) {
        ++pos;
        while (pos < text.size() && continuation(text[pos])) ++pos;
    }
    return pos;
}

// Counts every byte that is not a continuation byte, so each lead byte or stray byte counts as one
// character.
size_t char_count(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

// Appends `piece` as valid UTF-8 on one line: controls become spaces, runs of spaces one.
void append_one_line(std::string& out, std::string_view piece) {
    for (char c : utf8_lossy(piece)) {
        const auto b = static_cast<unsigned char>(c);
        // Blank means ASCII controls, DEL and space. Bytes of multibyte characters are all 0x80 or
        // above and pass through, so no character is split.
        const bool blank = b < 0x20 || b == 0x7F || c == ' ';
        if (!blank)
            out += c;
        else if (out.empty() || out.back() != ' ')
            out += ' ';
    }
}

}  // namespace

// Clamps begin and end into the text, takes up to context_before characters before the match, and
// spends what remains of snippet_length after it. With the defaults 30 and 110, a 5-character
// match preceded by 30 characters leaves 75 characters after it; a match of 110 characters or more
// gets none after.
SearchHit make_snippet(std::string_view text, size_t begin, size_t end,
                       const SearchOptions& options) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    const size_t start = back_chars(text, begin, options.context_before);
    // Counts what back_chars actually stepped over, which is fewer than context_before near the
    // start of the text.
    const size_t before = char_count(text.substr(start, begin - start));
    const size_t match = char_count(text.substr(begin, end - begin));
    const size_t used = before + match;
    const size_t stop =
        forward_chars(text, end, options.snippet_length > used ? options.snippet_length - used : 0);

    SearchHit hit;
    std::string& out = hit.snippet;
    // The ellipsis is added before the pieces, so match_begin already includes its three UTF-8
    // bytes.
    if (start > 0) out += "\u2026";
    append_one_line(out, text.substr(start, begin - start));
    hit.match_begin = out.size();
    append_one_line(out, text.substr(begin, end - begin));
    hit.match_end = out.size();
    append_one_line(out, text.substr(end, stop - end));
    if (stop < text.size()) out += "\u2026";
    return hit;
}

// Works in up to three kinds of read pass: one comparison, one outline, then one short lock per
// changed conversation. Folding happens outside the locks. Writers may change the state between
// these locks, so copy_conversation checks again, and a conversation gone by then is skipped.
void SearchIndex::refresh(const SharedState& state) {
    // Conversations not opened since start-up have their messages only in their files.
    read_all_messages(state);
    // The usual case, once per keystroke: nothing changed, nothing is copied.
    const bool unchanged = with_state_read(state, [this](const AppState& s) {
        // Positions must match too: an insertion or a reorder makes this fast path fail even when
        // no text changed.
        if (s.conversations.size() != conversations_.size()) return false;
        for (size_t i = 0; i < s.conversations.size(); ++i) {
            const Conversation& c = s.conversations[i];
            const Folded& f = conversations_[i];
            // Message count and last message id stand in for the message texts, so this pass
            // copies nothing.
            if (c.id != f.id || c.title != f.title || c.messages.size() != f.messages.size() ||
                (!c.messages.empty() && c.messages.back().id != f.last_message_id))
                return false;
        }
        return true;
    });
    if (unchanged) return;

    const std::vector<Outline> outline = with_state_read(state, [](const AppState& s) {
        std::vector<Outline> out;
        out.reserve(s.conversations.size());
        for (const Conversation& c : s.conversations)
            out.push_back(
                {c.id, c.title, c.messages.empty() ? "" : c.messages.back().id, c.messages.size()});
        return out;
    });

    // Maps each id the index held to its slot in conversations_. Entries are erased once claimed,
    // so no prior record is moved from twice.
    std::unordered_map<std::string, size_t> known;
    for (size_t i = 0; i < conversations_.size(); ++i) known.emplace(conversations_[i].id, i);

    std::vector<Folded> next;
    next.reserve(outline.size());
    for (size_t position = 0; position < outline.size(); ++position) {
        const Outline& o = outline[position];
        Folded* prior = nullptr;
        if (auto it = known.find(o.id); it != known.end()) {
            prior = &conversations_[it->second];
            known.erase(it);  // a repeated id is folded afresh
        }
        // The conversation is unchanged since the last refresh: its folded record moves over as it
        // is, with only its position updated.
        if (prior && prior->title == o.title && prior->messages.size() == o.count &&
            prior->last_message_id == o.last_message_id) {
            next.push_back(std::move(*prior));
            next.back().position = position;
            continue;
        }
        // from is how many messages are already folded; copy_conversation sets it back to 0 when
        // the prior last id no longer sits just before it.
        const size_t from = prior ? prior->messages.size() : 0;
        std::optional<Copied> copy = copy_conversation(
            state, position, o.id, from, prior ? prior->last_message_id : std::string());
        if (!copy) continue;  // deleted meanwhile

        // The prior folded messages are reused only when the copy starts past 0. A full copy, or
        // an id not seen before, starts from an empty record; the title is folded again either
        // way.
        Folded folded = prior && copy->from > 0 ? std::move(*prior) : Folded{};
        folded.id = o.id;
        folded.title = std::move(copy->title);
        folded.folded_title = fold_for_search(folded.title);
        // Truncates to the kept prefix before appending, so messages, times and roles stay
        // parallel and match message indices. For example, 8 folded messages plus 3 new ones give
        // from 8 and then 11 entries.
        folded.messages.resize(copy->from);
        folded.times.resize(copy->from);
        folded.roles.resize(copy->from);
        for (const std::string& text : copy->texts)
            folded.messages.push_back(fold_for_search(text));
        folded.times.insert(folded.times.end(), copy->times.begin(), copy->times.end());
        folded.roles.insert(folded.roles.end(), copy->roles.begin(), copy->roles.end());
        folded.last_message_id = std::move(copy->last_message_id);
        folded.activity = copy->activity;
        folded.position = position;
        next.push_back(std::move(folded));
    }
    // Conversations missing from the outline, or deleted while copying, are dropped along with the
    // old vector.
    conversations_ = std::move(next);
}

// A query that trims and folds to nothing returns empty results with total 0. The call returns
// nullopt as soon as cancelled reports true; that is checked every 64 conversations while scanning
// and before each snippet.
std::optional<SearchResults> SearchIndex::search(const SharedState& state, std::string_view query,
                                                 const SearchOptions& options,
                                                 const CancelCheck& cancelled) const {
    SearchResults results;
    const std::string folded_query = fold_for_search(trim(query));
    if (folded_query.empty()) return results;

    // One pass in storage order (the texts lie in memory in that order), then the newest.
    std::vector<Entry> found;
    for (size_t c = 0; c < conversations_.size(); ++c) {
        if (c % 64 == 0 && cancelled && cancelled()) return std::nullopt;
        const Folded& f = conversations_[c];
        const auto index = static_cast<uint32_t>(c);
        // A title match is dated by the conversation's latest activity and marked with message -1.
        if (contains(f.folded_title, folded_query)) found.push_back({f.activity, index, -1});
        for (size_t m = 0; m < f.messages.size(); ++m)
            if (contains(f.messages[m], folded_query))
                found.push_back({f.times[m], index, static_cast<int32_t>(m)});
    }
    // Counts every match found; below it drops by one for each shown hit whose text cannot be
    // found again.
    results.total = found.size();
    // Newest first. Ties go to the later conversation in storage, then to the later message; a
    // title (-1) comes after its conversation's messages with the same time.
    const auto newer = [](const Entry& a, const Entry& b) {
        if (a.time != b.time) return a.time > b.time;
        if (a.conversation != b.conversation) return a.conversation > b.conversation;
        return a.message > b.message;
    };
    const size_t count = std::min(found.size(), options.max_hits);
    // Only the first max_hits entries are sorted; the rest stay unordered and count only towards
    // total.
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                      found.end(), newer);
    std::vector<const Entry*> shown;
    for (size_t i = 0; i < count; ++i) shown.push_back(&found[i]);

    // The original texts of the shown hits, copied so that no folding runs under the lock.
    struct Original {
        std::string title;
        std::string text;
    };
    // Uses one read lock for all shown hits. An entry whose conversation is gone, or whose message
    // index is now past the end, gets an empty slot.
    const auto originals = with_state_read(state, [&](const AppState& s) {
        std::vector<std::optional<Original>> out;
        out.reserve(shown.size());
        for (const Entry* e : shown) {
            const Folded& f = conversations_[e->conversation];
            const Conversation* c = at_position(s, f.position, f.id);
            // For a title entry (-1) this index is never used; the e->message >= 0 test guards it.
            const auto index = static_cast<size_t>(e->message);
            if (!c || (e->message >= 0 && index >= c->messages.size()))
                out.emplace_back();
            else
                out.push_back(
                    Original{c->title, e->message < 0 ? c->title : c->messages[index].content});
        }
        return out;
    });

    for (size_t i = 0; i < shown.size(); ++i) {
        if (cancelled && cancelled()) return std::nullopt;
        // Folds the original again with origins because the indexed text may be out of date and
        // holds no byte offsets into the original.
        const FoldedWithOrigin folded =
            originals[i] ? fold_for_search_with_origin(originals[i]->text) : FoldedWithOrigin{};
        const size_t at = originals[i] ? folded.folded.find(folded_query) : std::string::npos;
        if (at == std::string::npos) {  // deleted or renamed since the refresh
            --results.total;
            continue;
        }
        // Widens the folded match to whole original characters. For example, the query "e" in
        // "Café" folds to byte 3, whose origin is the two-byte é at offset 3, so the range is [3,
        // 5).
        const OriginalRange range = original_range(folded, at, at + folded_query.size());
        SearchHit hit = make_snippet(originals[i]->text, range.begin, range.end, options);
        const Entry& e = *shown[i];
        const Folded& f = conversations_[e.conversation];
        hit.conversation_id = f.id;
        hit.conversation_title = originals[i]->title;
        if (e.message >= 0) {
            hit.message_index = static_cast<size_t>(e.message);
            // The role comes from the index, at the message number recorded in the last refresh.
            hit.role = f.roles[hit.message_index.value()];
        }
        hit.timestamp = e.time;
        results.hits.push_back(std::move(hit));
    }
    return results;
}

}  // namespace quorvel
