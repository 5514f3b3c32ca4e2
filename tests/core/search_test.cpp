// Search over conversations: folding (case, Latin diacritics, invalid UTF-8), where a match
// lies in the original text, the hits a query finds in a small store, and the worker that
// runs only the latest query.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/search/fold.h"
#include "core/search/search_index.h"
#include "core/search/search_service.h"
#include "core/state/store.h"
#include "core/text/utf8.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

TEST(SearchFold, FoldsCaseAndLatinDiacritics) {
    const struct {
        std::string_view text;
        std::string_view folded;
    } cases[] = {
        {"Café CAFÉ", "cafe cafe"},
        {"ÆRØSKØBING", "aeroskobing"},
        {"Straße STRAẞE", "strasse strasse"},
        {"Łódź Đakovo", "lodz dakovo"},
        {"Ĳssel Œuvre Þór", "ijssel oeuvre thor"},
        {"ÀÁÂÃÄÅ àáâãäå Çç Ññ Ýýÿ", "aaaaaa aaaaaa cc nn yyy"},
        {"Šťěpánčík Żółw ſ", "stepancik zolw s"},
        {"e\u0301te\u0301", "ete"},  // decomposed accents
        {"× ÷ µ", "× ÷ µ"},          // not letters: kept
        {"ΟΔΟΣ ς", "οδοσ σ"},
        {"ПРИВЕТ Ёж", "привет ёж"},
        {"日本語 🙂", "日本語 🙂"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},                                             // stray byte
        {"a\xC3", "a\uFFFD"},                              // cut-off sequence
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold_for_search(c.text), c.folded);
        EXPECT_TRUE(is_valid_utf8(fold_for_search(c.text)));
    }
}

TEST(SearchFold, MatchesMapBackToWholeOriginalCharacters) {
    const struct {
        std::string_view text;
        std::string_view query;
        std::string_view original;
    } cases[] = {
        {"Die Straße", "strasse", "Straße"},
        {"Die Straße", "as", "aß"},  // half of "ss" still marks the whole ß
        {"Die Straße", "se", "ße"},
        {"une cafe\u0301 noir", "cafe", "cafe\u0301"},  // the accent goes with its letter
        {"ÆON", "ae", "Æ"},
        {"x 日本 y", "日本", "日本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FoldedWithOrigin folded = fold_for_search_with_origin(c.text);
        ASSERT_EQ(folded.origin.size(), folded.folded.size() + 1);
        const size_t at = folded.folded.find(c.query);
        ASSERT_NE(at, std::string::npos);
        const OriginalRange range = original_range(folded, at, at + c.query.size());
        EXPECT_EQ(c.text.substr(range.begin, range.end - range.begin), c.original);
    }
}

// What a user reads in a result: "title#index: snippet" with the match in brackets; a title
// match reads "title: snippet".
std::string shown(const SearchHit& hit) {
    std::string where = hit.conversation_title;
    if (hit.message_index) where += "#" + std::to_string(*hit.message_index);
    std::string snippet = hit.snippet;
    snippet.insert(hit.match_end, "]");
    snippet.insert(hit.match_begin, "[");
    return where + ": " + snippet;
}

Conversation conversation(std::string title, int64_t time,
                          std::vector<std::pair<MessageRole, std::string>> messages) {
    Conversation c = new_conversation_record(1);
    c.title = std::move(title);
    c.updated_at = c.created_at = Timestamp{time, 0};
    for (auto& [role, text] : messages) {
        c.messages.push_back(new_message(role, std::move(text)));
        c.messages.back().timestamp = Timestamp{++time, 0};
    }
    return c;
}

SharedState fixture_store() {
    AppState s;
    s.conversations = {
        conversation("Trip to Paris", 100,
                     {{MessageRole::User, "Where is a good café near the Louvre?"},
                      {MessageRole::Assistant, "Try CAFE Marly, by the museum."}}),
        conversation("Straße notes", 200,
                     {{MessageRole::User, "Die STRASSE ist lang"},
                      {MessageRole::Assistant, "Ja, die Straße ist sehr lang.\n\nNächste Zeile"}}),
        conversation("Groceries", 300,
                     {{MessageRole::User, "Buy crème fraîche and 日本 tea"},
                      {MessageRole::System, "bad \xff bytes stay harmless"}}),
        conversation("Secret plans", 400, {{MessageRole::User, "the unicorn is hidden"}}),
    };
    return make_shared_state(std::move(s));
}

// The same conversations written to files and loaded as at start-up: messages left in the files.
// (A file holds valid UTF-8 only; stray bytes are stored as the U+FFFD the search shows.)
SharedState loaded_from_files(const SharedState& store) {
    uint32_t number = 0;
    for (Conversation c : store->state.conversations) {
        c.file_number = ++number;
        for (Message& m : c.messages) m.content = utf8_lossy(m.content);
        EXPECT_TRUE(save_conversation(c));
    }
    BackgroundLoad load;
    SharedState loaded = load.get();
    EXPECT_EQ(loaded->state.conversations.size(), number);
    for (const Conversation& c : loaded->state.conversations) EXPECT_TRUE(c.unread);
    return loaded;
}

std::vector<std::string> found(SearchIndex& index, const SharedState& state,
                               std::string_view query) {
    index.refresh(state);
    const auto results = index.search(state, query, {}, [] { return false; });
    std::vector<std::string> out;
    if (!results) return {"(cancelled)"};
    for (const SearchHit& hit : results->hits) out.push_back(shown(hit));
    EXPECT_EQ(results->total, out.size());
    return out;
}

class SearchIndexStores : public testing::TestWithParam<bool> {};

TEST_P(SearchIndexStores, FindsTitlesAndMessagesNewestFirst) {
    test::TempHome home;
    const SharedState state = GetParam() ? loaded_from_files(fixture_store()) : fixture_store();
    SearchIndex index;
    const struct {
        std::string_view query;
        std::vector<std::string> hits;
    } cases[] = {
        {"cafe",
         {"Trip to Paris#1: Try [CAFE] Marly, by the museum.",
          "Trip to Paris#0: Where is a good [café] near the Louvre?"}},
        {"CAFÉ",
         {"Trip to Paris#1: Try [CAFE] Marly, by the museum.",
          "Trip to Paris#0: Where is a good [café] near the Louvre?"}},
        {"  strasse ",
         {"Straße notes#1: Ja, die [Straße] ist sehr lang. Nächste Zeile",
          "Straße notes: [Straße] notes", "Straße notes#0: Die [STRASSE] ist lang"}},
        {"zeile", {"Straße notes#1: …traße ist sehr lang. Nächste [Zeile]"}},
        {"creme FRAICHE", {"Groceries#0: Buy [crème fraîche] and 日本 tea"}},
        {"日本", {"Groceries#0: Buy crème fraîche and [日本] tea"}},
        {"paris", {"Trip to Paris: Trip to [Paris]"}},
        {"harmless", {"Groceries#1: bad \uFFFD bytes stay [harmless]"}},
        {"unicorn", {"Secret plans#0: the [unicorn] is hidden"}},
        {"zebra", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(found(index, state, c.query), c.hits);
    }
}

INSTANTIATE_TEST_SUITE_P(SearchIndex, SearchIndexStores, testing::Bool(), [](const auto& info) {
    return info.param ? "LoadedWithMessagesLeftInFiles" : "InMemory";
});

TEST(SearchIndex, FollowsDeletionsRenamesAndNewMessages) {
    const SharedState state = fixture_store();
    SearchIndex index;
    ASSERT_EQ(found(index, state, "unicorn").size(), 1u);
    ASSERT_EQ(found(index, state, "louvre").size(), 1u);

    with_state_write(state, [](AppState& s) {
        std::erase_if(s.conversations,
                      [](const Conversation& c) { return c.title == "Secret plans"; });
        Conversation& trip = s.conversations.front();
        trip.title = "Lyon weekend";
        trip.messages.push_back(new_message(MessageRole::Assistant, "The unicorn café is open"));
        trip.messages.back().timestamp = Timestamp{900, 0};
    });
    EXPECT_EQ(found(index, state, "unicorn"),
              (std::vector<std::string>{"Lyon weekend#2: The [unicorn] café is open"}));
    EXPECT_EQ(
        found(index, state, "louvre"),
        (std::vector<std::string>{"Lyon weekend#0: Where is a good café near the [Louvre]?"}));
    EXPECT_EQ(found(index, state, "paris"), std::vector<std::string>{});
    EXPECT_EQ(index.conversation_count(), 3u);
}

TEST(SearchIndex, ShowsTheNewestHitsAndCountsTheRest) {
    AppState s;
    for (int c = 0; c < 30; ++c) {
        std::vector<std::pair<MessageRole, std::string>> messages;
        for (int m = 0; m < 10; ++m) messages.push_back({MessageRole::User, "a needle here"});
        s.conversations.push_back(conversation("c" + std::to_string(c), 1000 * (c % 7), messages));
    }
    const SharedState state = make_shared_state(std::move(s));
    SearchIndex index;
    index.refresh(state);
    const auto results = index.search(state, "NEEDLE", {.max_hits = 200}, {});
    ASSERT_TRUE(results);
    EXPECT_EQ(results->total, 300u);
    ASSERT_EQ(results->hits.size(), 200u);
    for (size_t i = 1; i < results->hits.size(); ++i)
        EXPECT_GE(results->hits[i - 1].timestamp, results->hits[i].timestamp);

    EXPECT_FALSE(index.search(state, "needle", {}, [] { return true; }));
}

TEST(SearchIndex, SnippetsAreCutOnCharactersAroundTheMatch) {
    const auto repeat = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string text = repeat("é", 200) + "Mätch" + repeat("日", 200);
    const size_t begin = 400;
    const SearchHit hit =
        make_snippet(text, begin, begin + 6, {.context_before = 10, .snippet_length = 30});
    EXPECT_EQ(hit.snippet, "…" + repeat("é", 10) + "Mätch" + repeat("日", 15) + "…");
    EXPECT_EQ(hit.snippet.substr(hit.match_begin, hit.match_end - hit.match_begin), "Mätch");

    // A short text is shown whole, without marks of a cut.
    const SearchHit whole = make_snippet("ab\tc", 3, 4, {});
    EXPECT_EQ(whole.snippet, "ab c");
    EXPECT_EQ(whole.match_begin, 3u);
}

// Many queries in a row: whatever the worker manages to finish, the latest query's results
// come last and are the ones for that query; generations only grow.
TEST(SearchService, DeliversTheLatestQueryLast) {
    const SharedState state = fixture_store();
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<uint64_t, SearchResults>> delivered;
    SearchService service(state, [&](uint64_t generation, SearchResults results) {
        std::lock_guard lock(mutex);
        delivered.emplace_back(generation, std::move(results));
        done.notify_all();
    });
    const std::string typed = "the unicorn";
    uint64_t last = 0;
    for (size_t n = 1; n <= typed.size(); ++n) last = service.search(typed.substr(0, n));
    EXPECT_EQ(last, typed.size());
    EXPECT_EQ(service.latest(), last);

    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] {
        return !delivered.empty() && delivered.back().first == last;
    }));
    for (size_t i = 1; i < delivered.size(); ++i)
        EXPECT_LT(delivered[i - 1].first, delivered[i].first);
    const SearchResults& results = delivered.back().second;
    ASSERT_EQ(results.hits.size(), 1u);
    EXPECT_EQ(shown(results.hits[0]), "Secret plans#0: [the unicorn] is hidden");
}

}  // namespace
}  // namespace quorvel
