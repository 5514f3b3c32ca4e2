// Long message texts cut into pieces that are formatted and laid out one at a time, so no
// single step of showing a message (however long, even one unbroken word) takes more than a
// moment. Cuts fall between paragraphs where the text has them, else at line ends, else
// anywhere between two characters. A piece that starts inside a fenced code block carries the
// fence's opening line, so it is still shown as code; one that starts inside a table carries the
// table's header and delimiter rows, so its rows are still shown as a table. No Qt here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui {

/// One piece of a text: bytes [begin, end), shown after `prefix` (a fence's opening line, or a
/// table's header and delimiter rows, each with its line feed; or empty).
struct TextPiece {
    size_t begin = 0;
    size_t end = 0;
    std::string prefix;
    bool operator==(const TextPiece&) const = default;
};

/// The blocks a text's renderer reads, that a cut may fall inside of.
enum class PieceBlocks : std::uint8_t {
    None,    ///< plain text: none
    Simple,  ///< the line rules of Simple formatting: code between lines starting with "```"
    Gfm,     ///< GitHub-flavoured Markdown: fenced code ("```", "~~~~", ...) and tables
};

/// How a text is cut: pieces of about `target` bytes, never more than twice that.
struct PieceRules {
    size_t target = 16 * 1024;
    /// The blocks followed, as the renderer of the pieces reads them.
    PieceBlocks blocks = PieceBlocks::Gfm;
};

/// Follows a text line by line and tells what a piece cut after the lines so far must show
/// first to go on inside the block they leave open.
class OpenBlock {
  public:
    explicit OpenBlock(PieceBlocks blocks) : blocks_(blocks) {}

    /// Takes the next complete line, without its line end (a line of any length: only its
    /// first LINE_KEPT bytes are looked at).
    void follow(std::string_view line);
    /// The prefix for a piece starting here: empty outside code and tables.
    const std::string& prefix() const { return prefix_; }
    /// Whether the lines so far leave a code block open.
    bool in_code() const { return !fence_.empty(); }

    /// Bytes of a line looked at: enough for a fence's opening line, and for a table's header
    /// row (a table whose header is longer is not followed).
    static constexpr size_t LINE_KEPT = 4096;

  private:
    PieceBlocks blocks_;
    std::string fence_;   // the open code block's fence ("```", "~~~~"), empty outside code
    std::string header_;  // the line before, while it may be a table's header row
    bool in_table_ = false;
    bool paragraph_start_ = true;  // the next line may begin a paragraph
    std::string prefix_;
};

/// The pieces of `text` (valid UTF-8 or not: a cut never falls inside a well-formed sequence).
/// One piece [0, size) for a text of at most twice the target.
/// Example: split_pieces(a 40 KiB answer, {16 KiB}) gives three pieces, cut after blank lines.
std::vector<TextPiece> split_pieces(std::string_view text, const PieceRules& rules);

/// Cuts one text into pieces by the rules of split_pieces a part at a time, so a text of many
/// megabytes is split over several turns of the event loop, its first pieces usable meanwhile.
///
/// Example:
///   PieceSplitter splitter({16 * 1024, true});
///   while (!splitter.advance(text, 1 << 20)) { /* let the window breathe */ }
///   std::vector<TextPiece> pieces = splitter.take();
class PieceSplitter {
  public:
    explicit PieceSplitter(PieceRules rules);

    /// Goes on through `text` (the same text on every call) for about `bytes` more bytes, and
    /// always far enough for one piece more; returns whether the whole text is split.
    bool advance(std::string_view text, size_t bytes);
    /// Whether the whole text is split.
    bool done() const { return done_; }
    /// The pieces found so far (every one, once done), in order.
    const std::vector<TextPiece>& pieces() const { return pieces_; }
    /// Where the pieces found so far end in the text.
    size_t covered() const;
    /// Hands the pieces over; the splitter is spent.
    std::vector<TextPiece> take() { return std::move(pieces_); }

  private:
    size_t target_;
    OpenBlock open_;
    bool done_ = false;
    std::vector<TextPiece> pieces_;
    size_t pos_ = 0;              // how far the text is read
    size_t line_start_ = 0;       // where the line being read starts
    size_t begin_ = 0;            // where the current piece starts
    std::string prefix_;          // what the current piece shows first
    size_t last_end_ = 0;         // the latest line end inside the current piece (0: none)
    std::string prefix_at_last_;  // what a piece starting there shows first
};

/// Follows a text that grows at its end and tells where its current piece may end, by the
/// rules of split_pieces (blank lines are not waited for: a growing text ends a piece at the
/// first line end past the target).
class PieceCutter {
  public:
    explicit PieceCutter(PieceRules rules) : rules_(rules), open_(rules.blocks) {}

    /// Takes the text appended since the last call.
    void feed(std::string_view appended);
    /// Whether the current piece should end where the text now ends.
    bool cut_here() const;
    /// Ends the current piece where the text now ends; returns the prefix the next one shows.
    std::string cut();

  private:
    void end_line();

    PieceRules rules_;
    OpenBlock open_;
    size_t piece_bytes_ = 0;   // bytes in the current piece
    bool at_line_end_ = true;  // the text ends with a line feed (or is empty)
    bool blank_line_ = false;  // the last complete line is blank
    std::string line_;         // the start of the unfinished line (enough to tell its block)
};

}  // namespace quorvel::ui
