// GitHub-flavoured Markdown read by md4c into a flat list of events: what an answer shows, in
// order, with no Qt. The document builder (answer_builder.h) turns the events into a
// QTextDocument; `GfmStream` keeps the events of a growing answer's last blocks, so the answer
// is read again only from the start of its last open block.
//
// Read with tables, strikethrough, task lists, autolinks without angle brackets and LaTeX math
// spans. Raw HTML is not read as markup: it shows as the characters written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui::gfm {

/// Blocks, as they nest: quotes, lists and items hold blocks; a table holds its head and body,
/// they hold rows and rows hold cells.
enum class Block : std::uint8_t {
    Quote,
    BulletList,
    OrderedList,
    Item,
    Rule,
    Heading,
    Code,
    Paragraph,
    Table,
    TableHead,
    TableBody,
    Row,
    HeaderCell,
    Cell,
};

/// Inline styles, which nest within a block.
enum class Span : std::uint8_t { Emphasis, Strong, Link, Image, Code, Strike, Math, DisplayMath };

/// A table column's alignment.
enum class Align : std::uint8_t { Default, Left, Center, Right };

/// Whether a list item is a task, and whether it is done.
enum class Task : std::uint8_t { None, Open, Done };

enum class EventKind : std::uint8_t {
    Enter,      ///< a block begins (`block` and its details)
    Leave,      ///< the innermost block ends
    Open,       ///< a span begins (`span`; a link or image carries its address in `text`)
    Close,      ///< the innermost span ends
    Text,       ///< shown text (`text`); in a code block the whole code
    LineBreak,  ///< a line break inside a paragraph or heading (hard or soft: both show one)
};

/// One event. Fields beyond `kind` are set only where the comment says.
struct Event {
    EventKind kind = EventKind::Text;
    Block block = Block::Paragraph;  ///< Enter, Leave
    Span span = Span::Emphasis;      ///< Open, Close
    Align align = Align::Default;    ///< Enter of HeaderCell and Cell
    Task task = Task::None;          ///< Enter of Item
    bool tight = false;              ///< Enter of BulletList, OrderedList: items without gaps
    char mark = 0;  ///< Enter of BulletList ('-', '+', '*'), OrderedList ('.', ')')
    /// Enter of Heading: its level (1-6); OrderedList: its first number; Table: its columns.
    std::uint32_t number = 0;
    /// Text: the text shown, valid or not as UTF-8, without NULs. Open of Link and Image: the
    /// address. Enter of Code: the language (the first word after the fence, maybe empty).
    /// Enter of Table: the columns' relative widths, one byte each (see `column_weights`).
    std::string text;

    bool operator==(const Event&) const = default;
};

using Events = std::vector<Event>;

/// Tables lay out in pieces of this many rows (head included), so a long table is laid out
/// piece by piece and a row added to it lays out only the last piece. The columns' widths come
/// from the first piece's rows alone, so every piece has the same columns.
inline constexpr std::size_t TABLE_PIECE_ROWS = 32;

/// The relative widths of a table's columns, read from the first `TABLE_PIECE_ROWS` rows: per
/// column the longest cell's length in characters, within [3, 40].
std::vector<int> column_weights(const Event& table);

/// What `parse` reads: the events and where each top-level block starts in them.
struct Parse {
    /// A block at the top level of the text (not inside another).
    struct Top {
        std::size_t event = 0;  ///< index of its Enter event
        /// The range of source offsets of the characters it shows (text, addresses, the code's
        /// language); npos when it shows none (a rule, an empty code block).
        std::size_t first = std::string_view::npos;
        std::size_t last = std::string_view::npos;
    };
    Events events;
    std::vector<Top> tops;
};

/// The fence `line` (without its line end) opens a code block with, as the parser reads one
/// outside other blocks: at most three spaces, then three or more backticks (and no backtick
/// after them) or tildes. Empty when the line opens none.
/// Example: opening_fence("  ~~~~ py") is "~~~~"; opening_fence("``` a`b") is empty.
std::string_view opening_fence(std::string_view line);

/// Whether `line` closes a code block opened with `fence`: at most three spaces, then at least
/// as many of the same character, then nothing but spaces.
bool closes_fence(std::string_view line, std::string_view fence);

/// Reads `text` (any bytes; NULs are dropped). Every Enter has its Leave and every Open its
/// Close, properly nested, also for a text that ends in the middle of a construct.
/// Example: "a *b*" gives Enter Paragraph, Text "a ", Open Emphasis, Text "b", Close, Leave.
Parse parse(std::string_view text);

/// Shorthand for `parse(text).events`.
Events events(std::string_view text);

/// The events of a growing answer. Blocks that can no longer change are settled: their events
/// are final and leave the stream; the rest (the open part) is read again on each update, from
/// the start of its first block. A block is settled once a line after a blank line starts a
/// new top-level block that reading from that line alone gives the same events, and no link
/// reference definition may be needed later (they are read with the open part).
class GfmStream {
  public:
    /// What one `update` changed in the events of the open part.
    struct Change {
        /// Events at the front of the previous open part that are unchanged.
        std::size_t kept = 0;
        /// Whether event `kept` is a text that only grew: the previous text is `grown_from` and
        /// the new one starts with it.
        bool grew = false;
        std::string grown_from;
        /// Whether everything shown so far must be built again (`kept` is then 0): a link
        /// reference definition arrived that text above it may use.
        bool restart = false;
        /// How many events at the front of the new open part are now settled.
        std::size_t settled = 0;
    };

    /// Adds text at the end of the answer (nothing is read yet).
    void append(std::string_view piece);

    /// Reads the open part again. With `final`, the answer is complete: everything is read,
    /// however large. Otherwise an open part larger than `BIG_OPEN_PART` is read again only
    /// once the text after it has grown by a sixteenth of its size, so long blocks cost time
    /// in proportion to their length.
    Change update(bool final = false);

    /// The events of the open part, after `update`; the first `Change::settled` of them are
    /// settled by that update and leave the open part at the next one.
    const Events& events() const { return events_; }

    /// The whole text so far.
    const std::string& text() const { return text_; }

    /// Whether text arrived that the events do not show yet.
    bool pending() const { return read_ < text_.size(); }

    static constexpr std::size_t BIG_OPEN_PART = 256 * 1024;

  private:
    /// The offset where the open part can start again after the events of `tops` (events_),
    /// or 0.
    std::size_t boundary(const std::vector<Parse::Top>& tops) const;
    void scan_lines();
    void restart();

    std::string text_;
    std::size_t open_ = 0;     // source offset where the open part starts
    std::size_t read_ = 0;     // text size when it was last read
    Events events_;            // events of the open part
    std::size_t settled_ = 0;  // events at the front of events_ already settled
    // Line scan: candidate offsets of settling points, found on complete lines.
    std::size_t scanned_ = 0;   // offset of the first line not yet scanned
    bool blank_before_ = true;  // the line before `scanned_` was blank
    std::string fence_;         // the open top-level fence (its characters), if any
    std::vector<std::size_t> candidates_;
    std::size_t first_definition_ = std::string::npos;  // first possible link definition line
    std::size_t definitions_ = 0;                       // lines that may be definitions
    std::size_t definitions_read_ = 0;  // of them, those the whole text was read with
    std::size_t restarted_at_ = 0;      // text size at the last restart
};

}  // namespace quorvel::ui::gfm
