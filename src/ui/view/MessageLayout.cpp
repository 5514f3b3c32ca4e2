/*
 * Wraps one QTextDocument, filled from the text as plain text or as a formatted answer, and lays
 * it out only when asked for a new width, keeping the resulting height. Painting, hit tests, word
 * lookup and text extraction all go through the document's own layout, with positions clamped to
 * [0, length()]. Copy buttons, repaint callbacks and code lookup apply only to answers.
 */
#include "ui/view/MessageLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "ui/render/answer_builder.h"
#include "ui/render/answer_style.h"
#include "ui/render/code_buttons.h"
#include "ui/render/code_colours.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {

MessageLayout::MessageLayout(Format format, std::string_view text) : format_(format) {
    // A zero margin makes the text's coordinates start at the document's top left, as paint and
    // the hit tests assume.
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    if (format == Format::Plain)
        set_plain_text(document_, text);
    else
        set_answer_text(document_, text);
}

int MessageLayout::layOut(int width) {
    // width_ starts at 0, so a first call with width 0 returns a height of 0 without laying out.
    if (width == width_) return height_;
    width_ = width;
    document_.setTextWidth(width);
    // A document height of 41.2 becomes 42, so the whole text fits in the integer height.
    height_ = static_cast<int>(std::ceil(document_.size().height()));
    return height_;
}

int MessageLayout::refresh() {
    // Before any layOut there is no width to measure at, so the height stays 0.
    if (width_ > 0) height_ = static_cast<int>(std::ceil(document_.size().height()));
    return height_;
}

void MessageLayout::paint(QPainter& painter, const QRectF& clip, const QColor& colour,
                          const QPalette& palette, std::optional<PieceRange> selected,
                          int copiedCode) const {
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette = palette;
    // Text without a colour of its own is drawn in the palette's Text colour, so setting it here
    // applies `colour`.
    context.palette.setColor(QPalette::Text, colour);
    if (selected) {
        QTextCursor cursor(&document_);
        const int end = length();
        // Positions outside the text are clamped to it before the cursor takes them.
        cursor.setPosition(std::clamp(selected->from, 0, end));
        cursor.setPosition(std::clamp(selected->to, 0, end), QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection highlight;
        highlight.cursor = cursor;
        highlight.format.setBackground(palette.brush(QPalette::Highlight));
        highlight.format.setForeground(palette.brush(QPalette::HighlightedText));
        context.selections.append(highlight);
    }
    // save and restore keep this clip from narrowing what the caller paints next.
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    document_.documentLayout()->draw(&painter, context);
    // The Copy buttons are drawn after the text, so they lie over it.
    if (format_ == Format::Answer) paintCopyButtons(painter, document_, clip, palette, copiedCode);
    painter.restore();
}

int MessageLayout::positionAt(const QPointF& point) const {
    const int at = document_.documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::clamp(at, 0, length());
}

bool MessageLayout::isOnText(const QPointF& point) const {
    // A fuzzy hit test yields a position even beside a line, so the point is moved into that
    // position's block and checked against the line holding it: on a 120-pixel line with 80 pixels
    // of text, x 100 is not on text.
    if (point.y() < 0 || point.y() >= height_ || point.x() < 0) return false;
    const int at = document_.documentLayout()->hitTest(point, Qt::FuzzyHit);
    const QTextBlock block = document_.findBlock(at);
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout) return false;
    const QPointF inBlock = point - document_.documentLayout()->blockBoundingRect(block).topLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (line.rect().contains(inBlock)) return inBlock.x() <= line.naturalTextWidth();
    }
    return false;
}

QString MessageLayout::anchorAt(const QPointF& point) const {
    return document_.documentLayout()->anchorAt(point);
}

std::pair<int, int> MessageLayout::wordAt(int position) const {
    QTextCursor cursor(&document_);
    cursor.setPosition(std::clamp(position, 0, length()));
    cursor.select(QTextCursor::WordUnderCursor);
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

int MessageLayout::length() const {
    // characterCount includes the closing paragraph separator, so an empty document has 1 and a
    // length of 0.
    return std::max(0, document_.characterCount() - 1);
}

QString MessageLayout::text(int from, int to) const {
    const int end = length();
    from = std::clamp(from, 0, end);
    // to is clamped to at least from, so a reversed range gives empty text.
    to = std::clamp(to, from, end);
    // An answer as shown: list markers, tables as tab-separated rows, code as written.
    if (format_ == Format::Answer) return shownText(document_, from, to);
    if (from == 0 && to == end) return document_.toPlainText();
    QTextCursor cursor(&document_);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

void MessageLayout::onRepaintNeeded(std::function<void()> repaint) {
    // Plain text has no code blocks, so the callback is passed on only for answers.
    if (format_ == Format::Answer) onCodeColoured(document_, std::move(repaint));
}

int MessageLayout::copyButtonAt(const QPointF& point) const {
    if (format_ != Format::Answer) return -1;
    const QTextFrame* frame = ui::copyButtonAt(document_, point);
    // A code block is named by its frame's first position, the value codeAt takes.
    return frame ? frame->firstPosition() : -1;
}

QString MessageLayout::codeAt(int frame) const {
    // frameAt gives the innermost frame at the position; walking outward finds the one that starts
    // exactly there and carries a code language, or none.
    for (QTextFrame* f = document_.frameAt(frame); f; f = f->parentFrame())
        if (f->firstPosition() == frame && f->frameFormat().hasProperty(CodeLanguage))
            return codeOf(*f);
    return {};
}

}  // namespace quorvel::ui
