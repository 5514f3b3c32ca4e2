// Arbitrary text as an answer. Checks what holds for every text: plain runs never keep an
// inline marker (every marker starts a run) and hold a line feed only as a line separator;
// bold, italic and heading runs stay within one line; the output is not much longer than the
// input; and the answer streamed in pieces shows exactly what the whole text shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/render/markdown.h"

using namespace quorvel::ui;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the piece sizes of the streamed form.
    if (size == 0) return 0;
    const size_t step = 1 + data[0] % 13;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Runs runs = render_markdown(text);
    size_t total = 0;
    for (const Run& run : runs) {
        total += run.text.size();
        switch (run.style) {
            case RunStyle::Plain:
                check(run.text.find_first_of("*_`") == std::string::npos);
                check(run.text == "\n" || run.text.find('\n') == std::string::npos);
                break;
            case RunStyle::Code:
                break;
            default:
                check(run.text.find('\n') == std::string::npos);
        }
    }
    check(total <= 2 * text.size() + 8);

    MarkdownStream stream;
    Runs streamed;
    for (size_t at = 0, n = step; at < text.size(); at += n, n = n % 13 + 1)
        stream.push(text.substr(at, n), streamed);
    const Runs tail = stream.tail();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    check(shown_runs(streamed) == shown_runs(runs));
    return 0;
}
