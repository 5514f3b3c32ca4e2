// Arbitrary text as an answer, through both formattings' rules (no Qt).
//
// Simple formatting: plain runs never hold a backtick (it always starts a code run) and hold a
// line feed only as a line separator; bold, italic and heading runs stay within one line; the
// output is not much longer than the input; the answer streamed in pieces shows exactly what
// the whole text shows.
//
// Rich formatting (md4c events): every Enter has its Leave and every Open its Close, properly
// nested, with text only inside blocks; and the answer read as it grows (GfmStream) gives,
// after every piece, the events of the text so far: the settled ones and those of the open
// part together. A link reference definition may change settled text, so with one the events
// must agree once the answer is complete.
//
// Long answers cut in pieces: the pieces cover the text in order, none longer than twice the
// target; a stored answer cut a slice at a time gets the pieces it gets at once; a prefix is a
// whole line or two; and the growing answer's cutter reopens the same block at a line end as
// the stored answer's splitter does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/render/gfm.h"
#include "ui/render/markdown.h"
#include "ui/view/text_pieces.h"

using namespace quorvel::ui;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_simple(std::string_view text, size_t step) {
    const Runs runs = render_markdown(text);
    size_t total = 0;
    for (const Run& run : runs) {
        total += run.text.size();
        switch (run.style) {
            case RunStyle::Plain:
                check(run.text.find('`') == std::string::npos);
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
}

void check_nesting(const gfm::Events& events) {
    std::vector<gfm::Block> blocks;
    int spans = 0;
    for (const gfm::Event& e : events) {
        switch (e.kind) {
            case gfm::EventKind::Enter:
                check(spans == 0);
                blocks.push_back(e.block);
                break;
            case gfm::EventKind::Leave:
                check(spans == 0 && !blocks.empty() && blocks.back() == e.block);
                blocks.pop_back();
                break;
            case gfm::EventKind::Open:
                check(!blocks.empty());
                ++spans;
                break;
            case gfm::EventKind::Close:
                check(spans > 0);
                --spans;
                break;
            default:
                check(!blocks.empty());
        }
    }
    check(blocks.empty() && spans == 0);
}

void check_stream(std::string_view text, size_t step) {
    const bool definitions = text.find("]:") != std::string_view::npos;
    gfm::GfmStream stream;
    gfm::Events settled;
    const auto shown = [&] {
        gfm::Events all = settled;
        all.insert(all.end(), stream.events().begin(), stream.events().end());
        return all;
    };
    const auto read = [&](bool final) {
        const gfm::GfmStream::Change change = stream.update(final);
        const gfm::Events& open = stream.events();
        check(change.settled <= open.size());
        check(change.kept <= open.size() || change.kept == 0);
        if (change.restart) settled.clear();
        return change;
    };
    for (size_t at = 0, n = step; at < text.size(); at += n, n = n % 13 + 1) {
        stream.append(text.substr(at, n));
        const gfm::GfmStream::Change change = read(false);
        if (!definitions && !stream.pending())
            check(shown() == gfm::events(text.substr(0, std::min(text.size(), at + n))));
        settled.insert(settled.end(), stream.events().begin(),
                       stream.events().begin() + static_cast<std::ptrdiff_t>(change.settled));
    }
    read(true);
    check(shown() == gfm::events(text));
}

void check_pieces(std::string_view text, size_t step) {
    for (PieceBlocks blocks : {PieceBlocks::Gfm, PieceBlocks::Simple}) {
        const PieceRules rules{8 + step * 4, blocks};
        const std::vector<TextPiece> pieces = split_pieces(text, rules);
        size_t at = 0;
        for (const TextPiece& p : pieces) {
            check(p.begin == at && p.end >= p.begin && p.end - p.begin <= 2 * rules.target);
            check(p.prefix.empty() || p.prefix.back() == '\n');
            at = p.end;
        }
        check(at == text.size());
        PieceSplitter slices(rules);
        while (!slices.advance(text, step)) {
        }
        check(slices.pieces() == pieces);
        // At each line end the cutter and a splitter of the text so far agree on what is open.
        PieceCutter cutter(rules);
        for (size_t line = 0; line < text.size();) {
            const size_t feed = text.find('\n', line);
            if (feed == std::string_view::npos) break;
            cutter.feed(text.substr(line, feed + 1 - line));
            line = feed + 1;
            if (line % 7 != step % 7) continue;
            const std::string_view before = text.substr(0, line);
            const std::vector<TextPiece> whole =
                split_pieces(std::string(before) + std::string(4 * rules.target, 'x'), rules);
            PieceCutter copy = cutter;
            check(copy.cut() == whole.back().prefix);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the piece sizes of the streamed forms.
    if (size == 0) return 0;
    const size_t step = 1 + data[0] % 13;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_simple(text, step);
    check_nesting(gfm::events(text));
    check_stream(text, step);
    check_pieces(text, step);
    return 0;
}
