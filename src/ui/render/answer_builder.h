// Builds an answer's QTextDocument from its Markdown events (gfm.h), through QTextCursor and
// the formats of AnswerStyle: never HTML, so no text is ever read as markup.
//
// What each construct becomes: paragraphs and headings are blocks; list items are blocks whose
// marker ("1.", "•", "☐", "☑") is text before a tab, hanging left of the item's text; a code
// block is a QTextFrame (its language a frame property, an empty header line at its top, then
// the code); a block quote is a table of one cell whose left border is the bar; a table is a
// QTextTable in pieces of gfm::TABLE_PIECE_ROWS rows; a rule is a block with a ruler. Blocks
// that Qt puts before and after frames and tables take no room. After SECTION_FRAMES frames at
// the document level, the blocks that follow go into sections of as many.
//
// The builder can go back: it keeps, for each event of the open part of a growing answer, the
// state before it, so a change is built again from the first event that changed, and a text
// that only grew gets only its new characters.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <memory>
#include <vector>

#include "ui/render/gfm.h"

class QTextBlock;
class QTextDocument;
class QTextFrame;

namespace quorvel::ui {

class AnswerStyle;

class AnswerBuilder {
  public:
    /// Frames (code blocks, quotes, table pieces) the document level holds before the next
    /// blocks go into a section: a frame without border or room of its own. Qt looks through a
    /// frame's child frames one by one to insert or lay one out, so thousands of them at one
    /// level took seconds.
    static constexpr int SECTION_FRAMES = 256;

    /// Builds into `document` (not owned; it must outlive the builder), which it empties.
    AnswerBuilder(QTextDocument& document, const AnswerStyle& style);
    ~AnswerBuilder();

    /// Builds all `events` into the emptied document, keeping no way back (a finished answer).
    void build(const gfm::Events& events);

    /// Applies what `GfmStream::update` reported: `events` are the stream's events after it.
    void apply(const gfm::GfmStream::Change& change, const gfm::Events& events);

    /// The code frames whose code changed since the last call (for colouring).
    std::vector<QPointer<QTextFrame>> takeChangedCode();

    struct Node;
    struct State;

  private:
    void clear();
    void buildFrom(const gfm::Events& events, std::size_t from);
    void step(const gfm::Events& events, std::size_t index, State& s);
    void truncate(const State& s);
    bool growText(const gfm::Events& events, const gfm::GfmStream::Change& change);

    void startBlock(State& s, const class QTextBlockFormat& format);
    void startLeaf(State& s, gfm::Block block, int level);
    void beforeObject(State& s, bool table);
    void afterObject(State& s, int lastPosition, bool frame = false);
    void insertText(State& s, const QString& text);
    void splitBlock(const QTextBlock& block);
    bool inSplitBlock(int position) const;
    void enter(const gfm::Events& events, std::size_t index, State& s);
    void sectionFor(State& s);
    void leave(State& s);

    QTextDocument& document_;
    const AnswerStyle& style_;
    QTextCursor cursor_;
    bool keep_ = true;           // keep the states to go back to
    std::vector<State> states_;  // states_[i]: before event i of the open part
    std::vector<QPointer<QTextFrame>> changedCode_;
};

/// The code of a code block's frame, exactly as written.
QString codeOf(const QTextFrame& frame);

/// The language of a code block's frame (empty when none was named).
QString languageOf(const QTextFrame& frame);

}  // namespace quorvel::ui
