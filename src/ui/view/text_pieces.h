// Long message texts cut into pieces that are formatted and laid out one at a time, so no
// single step of showing a message (however long, even one unbroken word) takes more than a
// moment. Cuts fall between paragraphs where the text has them, else at line ends, else
// anywhere between two characters; a piece that starts inside a fenced code block carries the
// fence's opening line, so it is still shown as code. No Qt here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui {

/// One piece of a text: bytes [begin, end), shown after `prefix` (a fence's opening line with
/// its line feed, or empty).
struct TextPiece {
    size_t begin = 0;
    size_t end = 0;
    std::string prefix;
    bool operator==(const TextPiece&) const = default;
};

/// How a text is cut: pieces of about `target` bytes, never more than twice that.
struct PieceRules {
    size_t target = 16 * 1024;
    /// Whether fenced code blocks are followed, as the answer's renderer sees them (answers), or
    /// not (plain text).
    bool fences = true;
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
    bool fences_;
    bool done_ = false;
    std::vector<TextPiece> pieces_;
    size_t pos_ = 0;             // how far the text is read
    size_t line_start_ = 0;      // where the line being read starts
    size_t begin_ = 0;           // where the current piece starts
    std::string prefix_;         // what the current piece shows first
    std::string fence_;          // the open fence's opening line
    size_t last_end_ = 0;        // the latest line end inside the current piece (0: none)
    std::string fence_at_last_;  // the fence open there
};

/// Follows a text that grows at its end and tells where its current piece may end, by the
/// rules of split_pieces (blank lines are not waited for: a growing text ends a piece at the
/// first line end past the target).
class PieceCutter {
  public:
    explicit PieceCutter(PieceRules rules) : rules_(rules) {}

    /// Takes the text appended since the last call.
    void feed(std::string_view appended);
    /// Whether the current piece should end where the text now ends.
    bool cut_here() const;
    /// Ends the current piece where the text now ends; returns the prefix the next one shows.
    std::string cut();

  private:
    void end_line();

    PieceRules rules_;
    size_t piece_bytes_ = 0;   // bytes in the current piece
    bool at_line_end_ = true;  // the text ends with a line feed (or is empty)
    std::string line_;         // the start of the unfinished line (enough to see a fence)
    std::string fence_;        // the open fence's opening line, empty outside code
};

}  // namespace quorvel::ui
