#include "ui/render/answer_builder.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>

#include "ui/render/answer_style.h"

namespace quorvel::ui {

using gfm::Block;
using gfm::Event;
using gfm::EventKind;
using gfm::Events;
using gfm::Span;

namespace {

// Quotes nest as tables this deep; deeper ones go on inside the innermost, a little further in.
constexpr int MAX_QUOTE_TABLES = 4;
constexpr int DEEP_QUOTE_INDENT = 12;

const QString BULLETS[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                           QStringLiteral("\u25AA")};
const QString OPEN_TASK = QStringLiteral("\u2610");
const QString DONE_TASK = QStringLiteral("\u2611");

QString toQString(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Code shows its lines apart by line separators in one block (a block per line took as long to
// lay out as the rest of an answer). Code holding a line separator of its own, or a character
// a QTextDocument turns into a block break, keeps its exact text in the frame's format.
bool hasBlockBreaks(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) {
        return c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
               c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
    });
}

QString codeLines(QString code) {
    return code.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

// Where a block too long to lay out as one is split: the last line break or space in the second
// half of its first BLOCK_CHARACTERS characters, else right there. Only those characters
// decide, so a block that grows is split as the whole text would be.
struct Split {
    int at;    // index of the first character of the next block
    int kind;  // the Continuation property of the next block
    bool dropLineBreak;
};

std::vector<Split> splitsOf(const QString& text) {
    constexpr int N = AnswerStyle::BLOCK_CHARACTERS;
    std::vector<Split> out;
    int start = 0;
    while (text.size() - start > N) {
        Split split{start + N, 1, false};
        for (int i = start + N - 1; i >= start + N / 2; --i) {
            const QChar c = text[i];
            if (c == QChar::LineSeparator) {
                split = {i, 2, true};
                break;
            }
            if (c == QLatin1Char(' ')) {
                split = {i + 1, 1, false};
                break;
            }
        }
        // Never between the two halves of a surrogate pair.
        if (!split.dropLineBreak && text[split.at].isLowSurrogate()) ++split.at;
        out.push_back(split);
        start = split.at + (split.dropLineBreak ? 1 : 0);
    }
    return out;
}

}  // namespace

// One level of nesting. Shared between the states of successive events and never changed
// once shared: a change makes a copy.
struct AnswerBuilder::Node {
    std::shared_ptr<const Node> parent;
    Block block = Block::Paragraph;  // Paragraph stands for the document itself
    bool section = false;            // a frame holding a part of the document level
    int column = 0;                  // pixels from the container's left where blocks start
    // Lists and their items.
    bool ordered = false, tight = false;
    int next = 1;     // the next item's number
    int area = 20;    // pixels the markers take
    char mark = '.';  // after an ordered item's number
    int bullets = 0;  // bullet lists around, for the marker's shape
    gfm::Task task = gfm::Task::None;
    bool started = false;  // the item's marker is placed
    // Quotes (their table; none when nested too deep), tables (the current piece), code.
    QPointer<QTextTable> table;
    QPointer<QTextFrame> frame;
    int quotes = 0;  // quote tables around
    std::shared_ptr<const std::vector<int>> weights;
    int piece = -1;              // index of the current piece
    QPointer<QTextTable> first;  // the first piece
    int gap = 0;                 // the gap above the first piece
    int row = -1;                // row in the current piece
    int cell = 0;                // the next cell's column
    bool head = false;
};

struct AnswerBuilder::State {
    int position = 0;
    bool fresh = true;        // the block at `position` is empty and unused: the next takes it
    bool collapsed = false;   // that fresh block takes no room (it follows a frame or table)
    bool cellStart = false;   // that fresh block begins a quote's cell (its format is the cell's)
    bool afterFrame = false;  // that fresh block follows a code block's frame
    int objects = 0;          // frames in the current section (or the document before any)
    bool leaf = false;        // inside a paragraph, heading or a tight item's text
    int gap = 0;              // pixels above the next block
    int level = 0;            // heading level of the leaf
    bool headerCell = false;
    std::shared_ptr<const Node> top;
    struct Open {
        Span span;
        QString href;
        bool shown = false;  // text shown inside (for an image: its alternative text)
    };
    std::vector<Open> spans;

    std::uint8_t styles() const {
        std::uint8_t s = headerCell ? HeaderCell : 0;
        for (const Open& o : spans) {
            switch (o.span) {
                case Span::Emphasis:
                    s |= Emphasis;
                    break;
                case Span::Strong:
                    s |= Strong;
                    break;
                case Span::Strike:
                    s |= Strike;
                    break;
                case Span::Code:
                case Span::Math:
                case Span::DisplayMath:
                    s |= InlineCode;
                    break;
                case Span::Link:
                case Span::Image:
                    s |= Link;
                    break;
            }
        }
        return s;
    }
    QString href() const {
        for (auto o = spans.rbegin(); o != spans.rend(); ++o)
            if (o->span == Span::Link || o->span == Span::Image) return o->href;
        return {};
    }
    // A copy of the innermost node to change.
    Node& change() {
        auto copy = std::make_shared<Node>(*top);
        top = copy;
        return *copy;
    }
    void push(Node node) {
        node.parent = top;
        top = std::make_shared<Node>(std::move(node));
    }
    void pop() {
        if (top->parent) top = top->parent;
    }
};

AnswerBuilder::AnswerBuilder(QTextDocument& document, const AnswerStyle& style)
    : document_(document), style_(style), cursor_(&document) {
    clear();
}

AnswerBuilder::~AnswerBuilder() = default;

void AnswerBuilder::clear() {
    document_.clear();
    cursor_ = QTextCursor(&document_);
    states_.clear();
    State initial;
    initial.top = std::make_shared<Node>();
    states_.push_back(std::move(initial));
}

void AnswerBuilder::build(const Events& events) {
    keep_ = false;
    clear();
    cursor_.beginEditBlock();
    buildFrom(events, 0);
    cursor_.endEditBlock();
}

void AnswerBuilder::apply(const gfm::GfmStream::Change& change, const Events& events) {
    cursor_.beginEditBlock();
    if (change.restart) clear();
    std::size_t kept = change.restart ? 0 : std::min(change.kept, states_.size() - 1);
    if (!(change.grew && !change.restart && growText(events, change)) &&
        kept < std::max(events.size(), states_.size() - 1)) {
        // A paragraph split in blocks is built again from its start.
        while (kept > 0 && inSplitBlock(states_[kept].position)) --kept;
        truncate(states_[kept]);
        states_.resize(kept + 1);
        buildFrom(events, kept);
    }
    cursor_.endEditBlock();
    const auto settled = static_cast<std::ptrdiff_t>(
        std::min(change.settled, states_.empty() ? 0 : states_.size() - 1));
    states_.erase(states_.begin(), states_.begin() + settled);
}

std::vector<QPointer<QTextFrame>> AnswerBuilder::takeChangedCode() {
    std::vector<QPointer<QTextFrame>> out;
    out.swap(changedCode_);
    std::erase_if(out, [](const QPointer<QTextFrame>& f) { return f.isNull(); });
    return out;
}

bool AnswerBuilder::growText(const Events& events, const gfm::GfmStream::Change& change) {
    const std::size_t i = change.kept;
    if (i + 1 >= states_.size() || i >= events.size()) return false;
    const QString before = toQString(change.grown_from);
    const QString now = toQString(events[i].text);
    if (!now.startsWith(before)) return false;
    const State& at = states_[i];
    const bool code = at.top->block == Block::Code;
    if (code && (hasBlockBreaks(now) || !at.top->frame)) return false;
    State after = states_[i + 1];
    // Text after it goes: in a paragraph split in blocks, the splits may have depended on it.
    // Code holds nothing after its text, and a split depends only on the text before it, so
    // growing code only gains characters in its last block (and maybe new blocks after it).
    if (!code && after.position != states_.back().position && inSplitBlock(after.position))
        return false;
    truncate(after);
    cursor_.setPosition(after.position);
    // Written as the earlier text was: in its block, with its styles.
    insertText(after, now.mid(before.size()));
    after.position = cursor_.position();
    if (code) changedCode_.push_back(at.top->frame);
    states_.resize(i + 1);
    states_.push_back(std::move(after));
    buildFrom(events, i + 1);
    return true;
}

void AnswerBuilder::buildFrom(const Events& events, std::size_t from) {
    State s = states_.back();
    cursor_.setPosition(s.position);
    if (!keep_) states_.clear();
    for (std::size_t i = from; i < events.size(); ++i) {
        step(events, i, s);
        s.position = cursor_.position();
        if (keep_) states_.push_back(s);
    }
    if (!keep_) states_.push_back(std::move(s));
}

void AnswerBuilder::truncate(const State& s) {
    int at = s.position;
    // Removing from the start of a block through the next ones leaves it with the last one's
    // formats (an empty paragraph followed by a heading became the heading): it keeps its own.
    const QTextBlock own = document_.findBlock(at);
    const QTextBlockFormat ownFormat = own.blockFormat();
    const QTextCharFormat ownChar = own.charFormat();
    const auto remove = [&](int from, int to) {
        if (to <= from) return;
        QTextCursor c(&document_);
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    };
    for (const Node* n = s.top.get(); n; n = n->parent.get()) {
        if ((n->block == Block::Code || n->section) && n->frame) {
            remove(at, n->frame->lastPosition());
            at = n->frame->lastPosition() + 1;
        } else if ((n->block == Block::Table || n->block == Block::Quote) && n->table) {
            QTextTable* table = n->table;
            if (at >= table->firstPosition() && at <= table->lastPosition()) {
                const QTextTableCell cell = table->cellAt(at);
                remove(at, cell.lastCursorPosition().position());
                // Cells after it in the rows the state has entered are emptied, later rows go.
                const int rows = n->block == Block::Quote ? 1 : n->row + 1;
                for (int r = cell.row(); r < std::min(rows, table->rows()); ++r) {
                    for (int c = r == cell.row() ? cell.column() + 1 : 0; c < table->columns();
                         ++c) {
                        const QTextTableCell other = table->cellAt(r, c);
                        remove(other.firstCursorPosition().position(),
                               other.lastCursorPosition().position());
                    }
                }
                if (table->rows() > rows) table->removeRows(rows, table->rows() - rows);
            }
            at = table->lastPosition() + 1;
            // Back to a single piece: the first one sizes its columns to their text again.
            if (n->block == Block::Table && n->piece == 0 && n->weights &&
                !AnswerStyle::fitsOnlyFitted(n->weights->size()) &&
                table->format().width().type() == QTextLength::PercentageLength)
                table->setFormat(style_.table(*n->weights, n->column, n->gap, 0, false));
        }
    }
    remove(at, document_.characterCount() - 1);
    QTextCursor c(&document_);
    c.setPosition(s.position);
    if (s.fresh) {
        c.setBlockFormat(s.collapsed ? style_.collapsed() : QTextBlockFormat());
        if (!s.cellStart)
            c.setBlockCharFormat(s.collapsed ? style_.collapsedChar() : style_.text(0, 0));
    } else if (c.blockFormat() != ownFormat || c.blockCharFormat() != ownChar) {
        c.setBlockFormat(ownFormat);
        c.setBlockCharFormat(ownChar);
    }
}

void AnswerBuilder::startBlock(State& s, const QTextBlockFormat& format) {
    // Qt hides an empty block right after a table beside the table, and lays the block after
    // a table out right under it, whatever its top margin: that empty block stays, and the
    // block goes after it, its gap kept.
    const bool afterTable = s.fresh && s.collapsed && !s.afterFrame;
    if (s.fresh && s.afterFrame) {
        // Qt lays a block out right under a frame, whatever its top margin: the empty block
        // after the frame keeps the gap instead.
        QTextBlockFormat spacer = style_.collapsed();
        spacer.setLineHeight(format.topMargin(), QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(spacer);
        QTextBlockFormat below = format;
        below.setTopMargin(0);
        cursor_.insertBlock(below, style_.text(0, 0));
    } else if (s.fresh && !afterTable) {
        if (!s.cellStart) cursor_.setBlockCharFormat(style_.text(0, 0));
        cursor_.setBlockFormat(format);
    } else {
        cursor_.insertBlock(format, style_.text(0, 0));
    }
    s.fresh = false;
    s.collapsed = false;
    s.cellStart = false;
    s.afterFrame = false;
}

// Starts a paragraph or heading (or the text of a tight list item); the first block of a list
// item carries its marker.
void AnswerBuilder::startLeaf(State& s, Block block, int level) {
    const Node& node = *s.top;
    const int gap =
        block == Block::Heading && s.gap > 0 ? std::max(s.gap, AnswerStyle::HEADING_GAP) : s.gap;
    if (node.block == Block::Item && !node.started) {
        const Node& list = *node.parent;
        startBlock(s, style_.item(node.column, list.area, gap));
        QString marker;
        if (node.task != gfm::Task::None && !list.ordered) {
            marker = node.task == gfm::Task::Done ? DONE_TASK : OPEN_TASK;
        } else if (list.ordered) {
            marker = QString::number(node.next) + QLatin1Char(list.mark);
        } else {
            marker = BULLETS[(list.bullets - 1) % 3];
        }
        marker += QLatin1Char('\t');
        if (node.task != gfm::Task::None && list.ordered)
            marker += (node.task == gfm::Task::Done ? DONE_TASK : OPEN_TASK) + QLatin1Char(' ');
        cursor_.insertText(marker, style_.text(0, 0));
        s.change().started = true;
    } else if (block == Block::Rule) {
        startBlock(s, style_.rule(node.column, gap));
        cursor_.setBlockCharFormat(style_.ruleText());
    } else {
        startBlock(s, style_.paragraph(node.column, gap));
    }
    s.leaf = block != Block::Rule;
    s.level = level;
}

// A frame or table goes after the current block; an unused empty block before it takes no room.
void AnswerBuilder::beforeObject(State& s, bool table) {
    // Counted where it lands in the section's (or the document's) own frame.
    bool inFrame = false;
    for (const Node* n = s.top.get(); n && !n->section; n = n->parent.get())
        inFrame = inFrame || ((n->block == Block::Quote || n->block == Block::Table) && n->table) ||
                  (n->block == Block::Code && n->frame);
    if (!inFrame) ++s.objects;
    if (s.leaf) {
        s.leaf = false;
        s.level = 0;
    }
    if (s.top->block == Block::Item && !s.top->started) {
        startLeaf(s, Block::Paragraph, 0);
        s.leaf = false;
    }
    if (s.fresh) {
        // Under a code block's frame the empty block keeps the gap (see startBlock); but Qt
        // hides an empty block right before a table in the table's border, its height lost, so
        // a table keeps the gap as its own top margin.
        const bool spacerGap = s.afterFrame && !table;
        QTextBlockFormat spacer = style_.collapsed();
        if (spacerGap) spacer.setLineHeight(s.gap, QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(spacer);
        if (!s.cellStart) cursor_.setBlockCharFormat(style_.collapsedChar());
        if (spacerGap) s.gap = 0;
        s.fresh = false;
        s.cellStart = false;
        s.afterFrame = false;
    }
}

void AnswerBuilder::afterObject(State& s, int lastPosition, bool frame) {
    cursor_.setPosition(lastPosition + 1);
    cursor_.setBlockFormat(style_.collapsed());
    cursor_.setBlockCharFormat(style_.collapsedChar());
    s.fresh = true;
    s.collapsed = true;
    s.afterFrame = frame;
    s.gap = AnswerStyle::PARAGRAPH_GAP;
}

void AnswerBuilder::splitBlock(const QTextBlock& block) {
    if (block.length() - 1 <= AnswerStyle::BLOCK_CHARACTERS) return;
    const std::vector<Split> splits = splitsOf(block.text());
    // From the last to the first, so the earlier positions stay where they are. The builder's
    // cursor, at or after the block's end, moves on with the inserted breaks.
    const int start = block.position();
    const QTextBlockFormat format = block.blockFormat();
    QTextCursor at(&document_);
    for (auto split = splits.rbegin(); split != splits.rend(); ++split) {
        at.setPosition(start + split->at);
        if (split->dropLineBreak) at.deleteChar();
        at.insertBlock(style_.continuation(format, split->kind));
    }
}

// Whether the document may not be cut at `position` without building the paragraph there
// again from its start: it is split in blocks, and the split before it may depend on text after
// the position.
bool AnswerBuilder::inSplitBlock(int position) const {
    const QTextBlock block = document_.findBlock(position);
    return block.blockFormat().hasProperty(Continuation) ||
           block.next().blockFormat().hasProperty(Continuation);
}

void AnswerBuilder::insertText(State& s, const QString& text) {
    if (text.isEmpty()) return;
    if (s.top->block == Block::Code) {
        cursor_.insertText(codeLines(text), style_.codeText());
        splitBlock(cursor_.block());
        return;
    }
    if (!s.leaf) startLeaf(s, Block::Paragraph, 0);
    const std::uint8_t styles = s.styles();
    if (styles & Link) {
        QTextCharFormat f = style_.text(styles, s.level);
        f.setAnchorHref(s.href());
        cursor_.insertText(text, f);
    } else {
        cursor_.insertText(text, style_.text(styles, s.level));
    }
    splitBlock(cursor_.block());
    for (State::Open& o : s.spans) o.shown = true;
}

// A block at the document level goes into a new section once the current one holds enough
// frames. The gap above the block goes above the section.
void AnswerBuilder::sectionFor(State& s) {
    const bool documentLevel = !s.top->parent || s.top->section;
    if (!documentLevel || s.objects < SECTION_FRAMES) return;
    const auto keepGapUnderFrame = [&] {
        // Under a code block's frame the gap is the empty block's height (see startBlock).
        if (!s.fresh || !s.afterFrame) return;
        QTextBlockFormat spacer = style_.collapsed();
        spacer.setLineHeight(s.gap, QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(spacer);
        s.gap = 0;
    };
    if (s.top->section) {
        keepGapUnderFrame();
        const int gap = s.gap;
        afterObject(s, s.top->frame->lastPosition());
        s.pop();
        s.gap = gap;
    } else if (s.fresh) {
        cursor_.setBlockFormat(style_.collapsed());
        cursor_.setBlockCharFormat(style_.collapsedChar());
        keepGapUnderFrame();
    }
    Node node;
    node.section = true;
    node.frame = cursor_.insertFrame(style_.section(s.gap));
    // The block Qt puts after the frame shows nothing until the next section takes its place.
    QTextCursor after(&document_);
    after.setPosition(node.frame->lastPosition() + 1);
    after.setBlockFormat(style_.collapsed());
    after.setBlockCharFormat(style_.collapsedChar());
    s.push(std::move(node));
    s.fresh = true;
    s.collapsed = false;
    s.cellStart = false;
    s.afterFrame = false;
    s.gap = 0;
    s.objects = 0;
}

void AnswerBuilder::enter(const Events& events, std::size_t index, State& s) {
    const Event& e = events[index];
    sectionFor(s);
    if (s.leaf && e.block != Block::Paragraph && e.block != Block::Heading) {
        // The text of a tight list item ends where a block inside the item begins.
        s.leaf = false;
        s.gap = AnswerStyle::TIGHT_GAP;
    }
    // Held: changing the state's nodes (as placing an item's marker does) must not free it.
    const std::shared_ptr<const Node> held = s.top;
    const Node& top = *held;
    Node node;
    node.block = e.block;
    node.column = top.column;
    node.quotes = top.quotes;
    node.bullets = top.bullets;
    switch (e.block) {
        case Block::Paragraph:
        case Block::Heading:
        case Block::Rule:
            startLeaf(s, e.block, e.block == Block::Heading ? static_cast<int>(e.number) : 0);
            return;
        case Block::Quote:
            beforeObject(s, top.quotes < MAX_QUOTE_TABLES);
            if (top.quotes < MAX_QUOTE_TABLES) {
                node.table = cursor_.insertTable(1, 1, style_.quote(top.column, s.gap));
                node.table->cellAt(0, 0).setFormat(style_.quoteCell());
                cursor_.setPosition(node.table->cellAt(0, 0).firstCursorPosition().position());
                node.column = 0;
                node.quotes = top.quotes + 1;
                s.fresh = true;
                s.collapsed = false;
                s.cellStart = true;
            } else {
                node.column = top.column + DEEP_QUOTE_INDENT;
            }
            s.gap = 0;
            break;
        case Block::BulletList:
        case Block::OrderedList:
            node.ordered = e.block == Block::OrderedList;
            node.tight = e.tight;
            node.mark = e.mark ? e.mark : '.';
            node.next = static_cast<int>(e.number);
            if (node.ordered) {
                node.area = style_.markerArea(
                    QString(static_cast<qsizetype>(e.text.size()), QLatin1Char('0')) +
                    QLatin1Char(node.mark));
            } else {
                ++node.bullets;
                node.area = style_.markerArea(BULLETS[0]);
            }
            break;
        case Block::Item: {
            Node& list = s.change();
            node.next = list.next++;
            node.column = list.column + list.area;
            node.task = e.task;
            node.ordered = list.ordered;
            break;
        }
        case Block::Code: {
            beforeObject(s, false);
            QTextFrameFormat format = style_.codeFrame(top.column, s.gap);
            format.setProperty(CodeLanguage, toQString(e.text));
            if (index + 1 < events.size() && events[index + 1].kind == EventKind::Text) {
                const QString code = toQString(events[index + 1].text);
                if (hasBlockBreaks(code)) format.setProperty(CodeText, code);
            }
            node.frame = cursor_.insertFrame(format);
            cursor_.setBlockFormat(style_.codeHeader());
            cursor_.setBlockCharFormat(style_.codeHeaderText());
            cursor_.insertText(toQString(e.text), style_.codeHeaderText());
            cursor_.insertBlock(style_.codeLine(), style_.codeText());
            changedCode_.push_back(node.frame);
            s.fresh = false;
            break;
        }
        case Block::Table:
            beforeObject(s, true);
            node.weights = std::make_shared<const std::vector<int>>(gfm::column_weights(e));
            break;
        case Block::TableHead:
        case Block::TableBody:
            s.change().head = e.block == Block::TableHead;
            return;
        case Block::Row: {
            Node& table = s.change();
            if (!table.table || table.row + 1 >= static_cast<int>(gfm::TABLE_PIECE_ROWS)) {
                const std::vector<int>& weights = *table.weights;
                if (table.table) {
                    afterObject(s, table.table->lastPosition());
                    // A second piece: the first takes the same fitted columns.
                    if (table.piece == 0)
                        table.first->setFormat(
                            style_.table(weights, table.column, table.gap, 0, true));
                }
                beforeObject(s, true);
                ++table.piece;
                if (table.piece == 0) table.gap = s.gap;
                const bool fitted = table.piece > 0 || AnswerStyle::fitsOnlyFitted(weights.size());
                table.table = cursor_.insertTable(
                    1, std::max<int>(1, static_cast<int>(weights.size())),
                    style_.table(weights, table.column, table.piece == 0 ? s.gap : 0, table.piece,
                                 fitted));
                if (table.piece == 0) table.first = table.table;
                table.row = 0;
            } else {
                table.table->appendRows(1);
                ++table.row;
            }
            table.cell = 0;
            return;
        }
        case Block::HeaderCell:
        case Block::Cell: {
            Node& table = s.change();
            if (!table.table || table.cell >= table.table->columns()) return;
            QTextTableCell cell = table.table->cellAt(table.row, table.cell++);
            if (e.block == Block::HeaderCell) cell.setFormat(style_.cell(true));
            cursor_.setPosition(cell.firstCursorPosition().position());
            cursor_.setBlockFormat(style_.cellBlock(static_cast<int>(e.align)));
            s.fresh = false;
            s.leaf = true;
            s.headerCell = e.block == Block::HeaderCell;
            return;
        }
    }
    s.push(std::move(node));
}

void AnswerBuilder::leave(State& s) {
    s.leaf = false;
    s.level = 0;
    const Node& top = *s.top;
    const auto tightGap = [&] {
        for (const Node* n = s.top.get(); n; n = n->parent.get())
            if (n->block == Block::BulletList || n->block == Block::OrderedList)
                return n->tight ? AnswerStyle::TIGHT_GAP : AnswerStyle::PARAGRAPH_GAP;
        return AnswerStyle::PARAGRAPH_GAP;
    };
    switch (top.block) {
        case Block::Quote:
            if (top.table) afterObject(s, top.table->lastPosition());
            break;
        case Block::Code:
            if (top.frame) afterObject(s, top.frame->lastPosition(), true);
            break;
        case Block::Table:
            if (top.table) afterObject(s, top.table->lastPosition());
            break;
        case Block::Item:
            if (!top.started) {
                startLeaf(s, Block::Paragraph, 0);
                s.leaf = false;
            }
            break;
        default:
            break;
    }
    s.pop();
    s.gap = tightGap();
}

void AnswerBuilder::step(const Events& events, std::size_t index, State& s) {
    const Event& e = events[index];
    switch (e.kind) {
        case EventKind::Enter:
            enter(events, index, s);
            return;
        case EventKind::Leave:
            switch (e.block) {
                case Block::Paragraph:
                case Block::Heading:
                case Block::Rule:
                    s.leaf = false;
                    s.level = 0;
                    s.gap = s.top->block == Block::Item && s.top->parent->tight
                                ? AnswerStyle::TIGHT_GAP
                                : AnswerStyle::PARAGRAPH_GAP;
                    return;
                case Block::TableHead:
                case Block::TableBody:
                case Block::Row:
                    return;
                case Block::HeaderCell:
                case Block::Cell:
                    s.leaf = false;
                    s.headerCell = false;
                    return;
                default:
                    leave(s);
                    return;
            }
        case EventKind::Open: {
            State::Open open{e.span, {}, false};
            if (e.span == Span::Link || e.span == Span::Image) open.href = toQString(e.text);
            s.spans.push_back(std::move(open));
            return;
        }
        case EventKind::Close: {
            if (s.spans.empty()) return;
            const State::Open closed = s.spans.back();
            // An image shows its alternative text; without one, its address.
            if (closed.span == Span::Image && !closed.shown) insertText(s, closed.href);
            s.spans.pop_back();
            return;
        }
        case EventKind::Text:
            insertText(s, toQString(e.text));
            return;
        case EventKind::LineBreak:
            insertText(s, QString(QChar::LineSeparator));
            return;
    }
}

QString codeOf(const QTextFrame& frame) {
    const QVariant exact = frame.frameFormat().property(CodeText);
    if (exact.isValid()) return exact.toString();
    // The block after the header line, and the blocks a long one was split into.
    QString code;
    for (auto it = frame.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (!block.isValid() || block.blockFormat().hasProperty(CodeHeader)) continue;
        if (block.blockFormat().intProperty(Continuation) == 2) code += QLatin1Char('\n');
        code += block.text();
    }
    return code.replace(QChar::LineSeparator, QLatin1Char('\n'));
}

QString languageOf(const QTextFrame& frame) {
    return frame.frameFormat().property(CodeLanguage).toString();
}

}  // namespace quorvel::ui
