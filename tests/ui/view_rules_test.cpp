// The conversation view's rules that need no widgets: heights and where messages start, the
// selection's ranges, how long texts are cut into pieces, and which texts the view keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ui/render/gfm.h"
#include "ui/view/height_index.h"
#include "ui/view/message_list.h"
#include "ui/view/selection.h"
#include "ui/view/text_pieces.h"

namespace quorvel::ui {
namespace {

// Against a plain vector, through a long run of random changes and questions.
TEST(HeightIndex, AgreesWithPlainSumsThroughRandomChanges) {
    std::mt19937 random(11);
    HeightIndex index;
    std::vector<int64_t> plain;
    for (int step = 0; step < 5000; ++step) {
        if (plain.empty() || random() % 3 == 0) {
            const int64_t h = random() % 4 == 0 ? 0 : random() % 500;
            index.push_back(h);
            plain.push_back(h);
        } else {
            const size_t i = random() % plain.size();
            plain[i] = random() % 500;
            index.set(i, plain[i]);
        }
        const size_t i = random() % (plain.size() + 1);
        int64_t sum = 0;
        for (size_t k = 0; k < i; ++k) sum += plain[k];
        ASSERT_EQ(index.top(i), sum) << "step " << step;
        int64_t total = 0;
        for (int64_t h : plain) total += h;
        ASSERT_EQ(index.total(), total);
        const int64_t y = static_cast<int64_t>(random() % (total + 10)) - 5;
        const size_t at = index.index_at(y);
        if (y < 0) {
            ASSERT_EQ(at, 0u);
        } else if (y >= total) {
            ASSERT_EQ(at, plain.size() - 1);
        } else {
            ASSERT_LE(index.top(at), y);
            ASSERT_LT(y, index.top(at) + plain[at]) << "the span of index_at holds y";
        }
    }
}

TEST(Selection, RangesPerPieceInEitherDirection) {
    const TextPoint a{1, 0, 5}, b{3, 2, 7};
    for (const Selection& s : {Selection{a, b}, Selection{b, a}}) {
        EXPECT_EQ(s.first(), a);
        EXPECT_EQ(s.last(), b);
        EXPECT_FALSE(s.range(0, 0));
        EXPECT_EQ(s.range(1, 0)->from, 5);
        EXPECT_EQ(s.range(1, 0)->to, PieceRange::TO_END);
        EXPECT_EQ(s.range(1, 4)->from, 0);  // later pieces of the first message: whole
        EXPECT_EQ(s.range(2, 9)->to, PieceRange::TO_END);
        EXPECT_EQ(s.range(3, 0)->from, 0);
        EXPECT_EQ(s.range(3, 2)->to, 7);
        EXPECT_FALSE(s.range(3, 3));
        EXPECT_FALSE(s.range(4, 0));
        EXPECT_TRUE(s.touches(2));
        EXPECT_FALSE(s.touches(4));
    }
    // From the end of one message to the start of the next: nothing of either.
    const Selection between{TextPoint::end(1), TextPoint::start(2)};
    EXPECT_FALSE(between.empty());
    EXPECT_FALSE(between.range(1, 0));
    EXPECT_FALSE(between.range(2, 0));
    // A whole message, whatever its pieces.
    const Selection whole{TextPoint::start(4), TextPoint::end(4)};
    for (uint32_t piece : {0u, 1u, 300u}) {
        EXPECT_EQ(whole.range(4, piece)->from, 0);
        EXPECT_EQ(whole.range(4, piece)->to, PieceRange::TO_END);
    }
    EXPECT_TRUE(Selection::at(a).empty());
    EXPECT_FALSE(Selection::at(a).range(1, 0));
}

std::string joined(std::string_view text, const std::vector<TextPiece>& pieces) {
    std::string out;
    for (const TextPiece& p : pieces) out += text.substr(p.begin, p.end - p.begin);
    return out;
}

// Whatever the text, the pieces cover it in order, none is over twice the target, and no cut
// splits a character.
void expectSoundPieces(std::string_view text, const PieceRules& rules) {
    const auto pieces = split_pieces(text, rules);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().begin, 0u);
    EXPECT_EQ(pieces.back().end, text.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LT(pieces[i].begin, std::max<size_t>(pieces[i].end, 1));
        EXPECT_LE(pieces[i].end - pieces[i].begin, 2 * rules.target);
        if (i > 0) {
            EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
        }
        if (pieces[i].begin < text.size()) {
            EXPECT_NE(static_cast<unsigned char>(text[pieces[i].begin]) & 0xC0, 0x80)
                << "cut inside a character at " << pieces[i].begin;
        }
    }
    EXPECT_EQ(joined(text, pieces), text);
}

TEST(TextPieces, ShortTextsAreOnePiece) {
    EXPECT_EQ(split_pieces("", {}), (std::vector<TextPiece>{{0, 0, ""}}));
    const std::string text(32 * 1024, 'a');
    EXPECT_EQ(split_pieces(text, {}), (std::vector<TextPiece>{{0, text.size(), ""}}));
}

TEST(TextPieces, CutsBetweenParagraphsThenAtLinesThenAnywhere) {
    const PieceRules rules{100, PieceBlocks::Gfm};
    std::string paragraphs;
    while (paragraphs.size() < 1000) paragraphs += "a paragraph of some words\nand a line\n\n";
    expectSoundPieces(paragraphs, rules);
    for (const TextPiece& p : split_pieces(paragraphs, rules))
        if (p.end < paragraphs.size()) {
            EXPECT_EQ(paragraphs.substr(p.end - 2, 2), "\n\n");
        }

    std::string lines;
    while (lines.size() < 1000) lines += "one line without a blank one after it\n";
    expectSoundPieces(lines, rules);
    for (const TextPiece& p : split_pieces(lines, rules))
        if (p.end < lines.size()) {
            EXPECT_EQ(lines[p.end - 1], '\n');
        }

    // One unbroken word of two-byte characters: cut between characters.
    std::string word;
    while (word.size() < 1001) word += "\xC3\xA9";
    expectSoundPieces(word, rules);
    EXPECT_GE(split_pieces(word, rules).size(), 5u);
    expectSoundPieces(std::string(1 << 20, 'x'), {16 * 1024, PieceBlocks::Gfm});
}

TEST(TextPieces, APieceInsideACodeBlockReopensIt) {
    std::string text = "intro\n\n```python\n";
    while (text.size() < 2000) text += "print('a line of code')\n\n";
    text += "```\n\nafter the block\n";
    const size_t opened = text.find("```python\n") + 10;
    const size_t closed = text.find("```\n\nafter");
    const auto pieces = split_pieces(text, {100, PieceBlocks::Gfm});
    ASSERT_GT(pieces.size(), 3u);
    // Blank lines inside the code are no place to end the block: cuts there still happen
    // (the block is long) but the next piece reopens it.
    for (const TextPiece& p : pieces) {
        const bool inside = p.begin >= opened && p.begin <= closed;
        EXPECT_EQ(p.prefix, inside ? "```python\n" : "") << p.begin;
    }
    // As plain text, fences mean nothing.
    for (const TextPiece& p : split_pieces(text, {100, PieceBlocks::None})) EXPECT_EQ(p.prefix, "");
}

// Code opens and closes where the answer's renderer sees a fence, and nowhere else: a prefix
// for a block it does not show as code would show up as a stray line, and a block it shows as
// code without a prefix would show its code as text.
TEST(TextPieces, FencesAreTheRenderersOwn) {
    const struct {
        PieceBlocks blocks;
        const char* lines;
        const char* prefix;  // what the piece after them reopens
    } cases[] = {
        {PieceBlocks::Gfm, "```cpp\n", "```cpp\n"},
        {PieceBlocks::Gfm, "````\n", "````\n"},
        {PieceBlocks::Gfm, "```\r\n", "```\n"},
        {PieceBlocks::Gfm, "~~~~ sh\n", "~~~~ sh\n"},
        {PieceBlocks::Gfm, "   ```\n", "   ```\n"},   // three spaces in: still a fence
        {PieceBlocks::Gfm, "    ```\n", ""},          // four: indented code
        {PieceBlocks::Gfm, "``\n", ""},               // too short
        {PieceBlocks::Gfm, "``` a`b\n", ""},          // inline code, not a fence
        {PieceBlocks::Gfm, "```\n```py\n", "```\n"},  // a closing fence has no language
        {PieceBlocks::Gfm, "````\n```\n", "````\n"},  // nor fewer marks
        {PieceBlocks::Gfm, "~~~\n```\n", "~~~\n"},    // nor other ones
        {PieceBlocks::Gfm, "```\n  ````  \n", ""},    // more marks and spaces do close
        {PieceBlocks::Gfm, "```\nx ```\n", "```\n"},
        {PieceBlocks::Simple, "```cpp\n", "```cpp\n"},  // Simple formatting: lines of ```
        {PieceBlocks::Simple, "~~~~\n", ""},
        {PieceBlocks::Simple, "   ```\n", ""},
        {PieceBlocks::Simple, "```\n```py\n", ""},
        {PieceBlocks::None, "```cpp\n", ""},
    };
    for (const auto& c : cases) {
        PieceCutter cutter({100, c.blocks});
        cutter.feed(c.lines);
        EXPECT_EQ(cutter.cut(), c.prefix) << c.lines;
    }
}

// What a text shows, by kind, read by the answers' Markdown reader: the code of its code
// blocks, the cells of its tables' bodies, the rest of its text; and each table's header.
struct Shown {
    std::string code, cells, text;
    std::vector<std::string> headers;
};

void addShown(Shown& shown, std::string_view text) {
    using gfm::Block;
    std::vector<Block> open;
    for (const gfm::Event& e : gfm::events(text)) {
        if (e.kind == gfm::EventKind::Enter) {
            open.push_back(e.block);
            if (e.block == Block::TableHead) shown.headers.emplace_back();
        } else if (e.kind == gfm::EventKind::Leave) {
            // A code block's last line shows the same with or without its line feed.
            if (open.back() == Block::Code && !shown.code.ends_with('\n')) shown.code += '\n';
            open.pop_back();
        } else if (e.kind == gfm::EventKind::Text) {
            const auto in = [&](Block b) {
                return std::find(open.begin(), open.end(), b) != open.end();
            };
            if (in(Block::Code))
                shown.code += e.text;
            else if (in(Block::TableHead))
                shown.headers.back() += e.text + "|";
            else if (in(Block::TableBody))
                shown.cells += e.text + "|";
            else
                shown.text += e.text + " ";
        }
    }
}

// A piece that starts inside a table carries its header and delimiter rows; once the table
// ends, nothing. The renderer agrees: a row after the lines is a table's exactly when they
// leave one open.
TEST(TextPieces, APieceInsideATableRepeatsItsHeader) {
    const struct {
        const char* lines;
        const char* prefix;
    } cases[] = {
        {"| a | b |\n|:--|--:|\n| 1 | 2 |\n", "| a | b |\n|:--|--:|\n"},
        {"a | b\n--- | ---\n", "a | b\n--- | ---\n"},
        {"# h\n| a |\n| :-: |\n", "| a |\n| :-: |\n"},
        {"| a |\n|--|\n", ""},  // a delimiter cell is three characters at least
        {"| a | b |\n|---|\n", "| a | b |\n|---|\n"},    // columns differ: still a table
        {"| a |\n|---|\n```\n# h\n", "| a |\n|---|\n"},  // rows, not code or a heading
        {"text\n| a |\n|---|\n", ""},                    // a paragraph's second line heads no table
        {"a\n---\n", ""},                                // a heading
        {"| a |\n|---|\n| 1 |\n\n", ""},
        {"| a |\n|---|\n> quote\n", ""},
        {"| a |\n|---|\n- item\n", ""},
        {"| a |\n|---|\n2) item\n", ""},
        {"| a |\n|---|\n* * *\n", ""},
        {"| a |\n|---|\n\n```\n", "```\n"},
        {"```\n| a |\n|---|\n", "```\n"},  // in code, rows are code
    };
    for (const auto& c : cases) {
        PieceCutter cutter({100, PieceBlocks::Gfm});
        cutter.feed(c.lines);
        EXPECT_EQ(cutter.cut(), c.prefix) << c.lines;
        EXPECT_EQ(
            split_pieces(std::string(c.lines) + std::string(300, 'x'), {100, PieceBlocks::Gfm})
                .back()
                .prefix,
            c.prefix)
            << c.lines;
        Shown after;
        addShown(after, std::string(c.lines) + "| z |\n");
        const bool table = std::string_view(c.prefix).find('|') != std::string_view::npos;
        EXPECT_EQ(after.cells.ends_with("z|"), table) << c.lines;
    }
    PieceCutter simple({100, PieceBlocks::Simple});
    simple.feed("| a |\n|---|\n");
    EXPECT_EQ(simple.cut(), "") << "Simple formatting shows no tables";
}

// Cut in pieces, each shown after its prefix, an answer shows what it shows whole: every line
// of code as code, every row of a table as a row under the table's header, the rest as text.
TEST(TextPieces, PiecesShowWhatTheWholeShows) {
    std::string text = "Intro with `code` and *words*.\n\n~~~~ py\n";
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n\n```\n";
    text += "~~~~~\n\nBetween.\n\n| name | n |\n|:-----|--:|\n";
    for (int i = 0; i < 60; ++i)
        text += "| row " + std::to_string(i) + " | " + std::to_string(i) + " |\n";
    text += "\nAfter the table.\n\n   ````\n";
    for (int i = 0; i < 20; ++i) text += "```\nin " + std::to_string(i) + "\n\n";
    text += "   ````\n\nThe end.\n";
    Shown whole;
    addShown(whole, text);
    ASSERT_EQ(whole.headers.size(), 1u);
    const PieceRules rules{100, PieceBlocks::Gfm};
    const auto pieces = split_pieces(text, rules);
    ASSERT_GT(pieces.size(), 5u);
    Shown cut;
    for (const TextPiece& p : pieces)
        addShown(cut, p.prefix + text.substr(p.begin, p.end - p.begin));
    EXPECT_EQ(cut.code, whole.code);
    EXPECT_EQ(cut.cells, whole.cells);
    EXPECT_EQ(cut.text, whole.text);
    EXPECT_GT(cut.headers.size(), 2u) << "the table spans pieces";
    for (const std::string& header : cut.headers) EXPECT_EQ(header, whole.headers[0]);

    // Growing, the answer is cut at other places (line ends past the target, as the view feeds
    // it: a line at a time), with the same prefixes there.
    PieceCutter cutter(rules);
    Shown grown;
    std::string piece;
    for (size_t at = 0; at < text.size();) {
        const size_t feed = std::min(text.find('\n', at), text.size() - 1);
        const size_t end = std::min(feed + 1, at + 7);
        const std::string_view part = std::string_view(text).substr(at, end - at);
        cutter.feed(part);
        piece += part;
        at = end;
        if (cutter.cut_here()) {
            addShown(grown, piece);
            piece = cutter.cut();
        }
    }
    addShown(grown, piece);
    EXPECT_EQ(grown.code, whole.code);
    EXPECT_EQ(grown.cells, whole.cells);
    EXPECT_EQ(grown.text, whole.text);
    for (const std::string& header : grown.headers) EXPECT_EQ(header, whole.headers[0]);
}

// Cut a slice at a time, a text gets the pieces it gets at once, each slice adding at least one
// piece; a fence line of any length is carried to the next pieces cut short.
TEST(TextPieces, SlicesCutAsTheWholeDoes) {
    std::string mixed = "intro\n\n```py\n";
    while (mixed.size() < 3000) mixed += "code line\n\n";
    mixed += "```\n\n" + std::string(900, 'w') + "\n";
    while (mixed.size() < 6000) mixed += "a paragraph\r\nof words \xC3\xA9\n\n";
    const std::string longFence = "```" + std::string(1000, 'x') + "\n" + std::string(500, 'y');
    const PieceRules rules{100, PieceBlocks::Gfm};
    for (const std::string& text : {mixed, std::string(5000, 'z'), longFence}) {
        const auto whole = split_pieces(text, rules);
        for (size_t slice : {1u, 37u, 250u, 4096u}) {
            PieceSplitter splitter(rules);
            size_t before = 0, steps = 0;
            while (!splitter.advance(text, slice)) {
                ASSERT_GT(splitter.pieces().size(), before) << "each step cuts a piece";
                before = splitter.pieces().size();
                ASSERT_LT(++steps, text.size());
            }
            EXPECT_EQ(splitter.pieces(), whole) << slice;
            EXPECT_EQ(splitter.covered(), text.size());
        }
        for (const TextPiece& p : whole) EXPECT_LE(p.prefix.size(), 257u) << "a fence's line, cut";
    }
}

TEST(TextPieces, AGrowingTextEndsPiecesAtLineEndsPastTheTarget) {
    PieceCutter cutter({100, PieceBlocks::Gfm});
    cutter.feed(std::string(60, 'a'));
    cutter.feed("\n");
    EXPECT_FALSE(cutter.cut_here()) << "below the target";
    cutter.feed("```js\n");
    cutter.feed(std::string(50, 'b'));
    EXPECT_FALSE(cutter.cut_here()) << "in the middle of a line";
    cutter.feed("\n");
    ASSERT_TRUE(cutter.cut_here());
    EXPECT_EQ(cutter.cut(), "```js\n") << "the next piece reopens the code block";
    cutter.feed("```\n");
    cutter.feed(std::string(250, 'c'));
    ASSERT_TRUE(cutter.cut_here()) << "one long line: cut anyway past twice the target";
    EXPECT_EQ(cutter.cut(), "");
}

// A source over a vector, counting its visits; messages can be appended meanwhile.
class VectorSource : public MessageSource {
  public:
    std::vector<std::string> texts;
    mutable int visits = 0;
    bool prepared = false;

    void append(std::string sender, std::string text, bool fromUser) {
        texts.push_back(std::move(text));
        senders.push_back(std::move(sender));
        fromUsers.push_back(fromUser);
    }
    bool ready() const override { return prepared; }
    void prepare() override { prepared = true; }
    void visit(size_t first, size_t last, const Visitor& visit) const override {
        ++visits;
        for (size_t i = first; i < std::min(last, texts.size()); ++i)
            visit(i, MessageRef{senders[i], texts[i], fromUsers[i]});
    }

  private:
    std::vector<std::string> senders;
    std::vector<bool> fromUsers;
};

TEST(MessageList, StoredMessagesAreReadFromTheSourceNotCopied) {
    auto source = std::make_shared<VectorSource>();
    source->append("You", "question", true);
    source->append("Quorvel", "**answer**", false);
    MessageList list;
    list.set_source(2, source);
    EXPECT_FALSE(list.loaded());
    EXPECT_EQ(source->visits, 0);
    list.load();  // not ready: prepared first
    EXPECT_TRUE(source->prepared);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.sender(0), "You");
    EXPECT_TRUE(list.from_user(0));
    EXPECT_EQ(list.sender(1), "Quorvel");
    EXPECT_EQ(list.text_size(1), 10u);
    EXPECT_EQ(list.text(1), "**answer**");
    EXPECT_EQ(list.owned_count(), 0u);
}

// The turn stores the question after the page shows it, and the answer before; a notice that is
// never stored stays the list's own; every text ends up held once.
TEST(MessageList, AddedMessagesMoveToTheSourceOnceItHoldsThem) {
    auto source = std::make_shared<VectorSource>();
    source->prepared = true;
    source->append("You", "old", true);
    MessageList list;
    list.set_source(1, source);
    list.load();
    list.add("You", "new question", true);
    EXPECT_EQ(list.owned_count(), 1u) << "not stored yet";
    source->append("You", "new question", true);
    source->append("Quorvel", "the answer", false);
    list.add("Quorvel", "the answer", false);
    EXPECT_EQ(list.owned_count(), 0u);
    EXPECT_EQ(list.text(1), "new question");
    EXPECT_EQ(list.text(2), "the answer");

    source->append("You", "no key", true);
    list.add("You", "no key", true);
    list.add("System", "No API key configured.", false);  // shown, never stored
    source->append("You", "later", true);
    list.add("You", "later", true);
    EXPECT_EQ(list.owned_count(), 1u);
    EXPECT_EQ(list.text(4), "No API key configured.");
    EXPECT_EQ(list.sender(4), "System");
    EXPECT_EQ(list.text(5), "later");
    source->texts[4] = "changed in the source";
    EXPECT_EQ(list.text(5), "changed in the source") << "read from the source, not a copy";
}

TEST(MessageList, WithoutASourceItKeepsItsOwnTexts) {
    MessageList list;
    EXPECT_TRUE(list.loaded());
    list.add("You", "hello", true);
    list.add("Quorvel", "hi", false);
    EXPECT_EQ(list.owned_count(), 2u);
    EXPECT_EQ(list.text(0), "hello");
    EXPECT_EQ(list.sender(1), "Quorvel");
}

}  // namespace
}  // namespace quorvel::ui
