// Arbitrary bytes as a message and a query. Checks what holds for every text: the folded text
// is valid UTF-8, folding twice changes nothing, each folded byte comes from a character at or
// after the previous one's, a found match maps back to a range of whole original bytes, and the
// hits of a search are valid UTF-8 whose marked part holds the query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/search/fold.h"
#include "core/search/search_index.h"
#include "core/text/utf8.h"

using namespace quorvel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Whether the snippet shows the folded query as it is (controls and repeated spaces are shown
// as one space, and a replaced invalid byte may stand for several).
bool shown_verbatim(std::string_view folded_query) {
    for (size_t i = 0; i < folded_query.size(); ++i) {
        const auto b = static_cast<unsigned char>(folded_query[i]);
        if (b < 0x20 || b == 0x7F || (b == ' ' && i > 0 && folded_query[i - 1] == ' '))
            return false;
    }
    return folded_query.find("\uFFFD") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte says how long the query is.
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t query_length = std::min<size_t>(data[0] % 16, rest.size());
    const std::string_view query = rest.substr(0, query_length);
    const std::string_view text = rest.substr(query_length);

    const FoldedWithOrigin folded = fold_for_search_with_origin(text);
    check(folded.folded == fold_for_search(text));
    check(is_valid_utf8(folded.folded));
    check(fold_for_search(folded.folded) == folded.folded);
    check(folded.origin.size() == folded.folded.size() + 1);
    check(folded.origin.back() == text.size());
    for (size_t i = 1; i < folded.origin.size(); ++i)
        check(folded.origin[i - 1] <= folded.origin[i]);

    const std::string folded_query = fold_for_search(query);
    if (folded_query.empty()) return 0;
    if (const size_t at = folded.folded.find(folded_query); at != std::string::npos) {
        const OriginalRange range = original_range(folded, at, at + folded_query.size());
        check(range.begin < range.end && range.end <= text.size());
    }

    AppState s;
    Conversation c = new_conversation_record(1);
    c.title = std::string(text.substr(0, 40));
    c.messages.push_back(new_message(MessageRole::User, std::string(text)));
    s.conversations.push_back(std::move(c));
    const SharedState state = make_shared_state(std::move(s));
    SearchIndex index;
    index.refresh(state);
    const auto results = index.search(state, query, {}, {});
    check(results.has_value());
    check(results->total == results->hits.size());
    for (const SearchHit& hit : results->hits) {
        check(is_valid_utf8(hit.snippet));
        check(hit.match_begin <= hit.match_end && hit.match_end <= hit.snippet.size());
        const std::string marked = fold_for_search(
            std::string_view(hit.snippet).substr(hit.match_begin, hit.match_end - hit.match_begin));
        // (the search trims the query; one without spaces is searched as it is)
        if (shown_verbatim(folded_query) && query.find_first_of(" \t\r\n") == query.npos)
            check(marked.find(folded_query) != std::string::npos);
    }
    return 0;
}
