// One piece of one message's text, formatted once and laid out at one width at a time: what the
// conversation view paints, hit-tests and copies from. Only the view's cache holds these, so a
// conversation of any length keeps just a few screens' worth.
#pragma once

#include <QString>
#include <QTextDocument>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/view/selection.h"

class QPainter;
class QPalette;
class QPointF;
class QRectF;

namespace quorvel::ui {

/// A formatted piece of text in its own QTextDocument (tables, frames and anchors included),
/// wrapped at word boundaries, or anywhere within a word too long for a line.
class MessageLayout {
  public:
    /// How the text is shown: exactly as written (the user's messages) or formatted from its
    /// Markdown (every other message).
    enum class Format { Plain, Answer };

    /// Formats `text`; nothing is laid out until layOut.
    MessageLayout(Format format, std::string_view text);
    MessageLayout(const MessageLayout&) = delete;
    MessageLayout& operator=(const MessageLayout&) = delete;

    /// Lays the text out at `width` pixels (only when that is not the width it has) and returns
    /// its height.
    int layOut(int width);
    /// The width last laid out at (0: never).
    int width() const { return width_; }
    /// The height at that width.
    int height() const { return height_; }

    /// Paints the text with its top left at the painter's origin: `clip` in the text's own
    /// coordinates, `colour` for text without a colour of its own, `selected` highlighted in
    /// the palette's highlight colours.
    void paint(QPainter& painter, const QRectF& clip, const QColor& colour, const QPalette& palette,
               std::optional<PieceRange> selected, int copiedCode = -1) const;

    /// The character position nearest to `point` (text coordinates).
    int positionAt(const QPointF& point) const;
    /// Whether `point` lies on a laid-out line of text, not in the empty room beside or below.
    bool isOnText(const QPointF& point) const;
    /// The link target under `point`, or empty.
    QString anchorAt(const QPointF& point) const;
    /// The word around `position`: [start, end).
    std::pair<int, int> wordAt(int position) const;

    /// How many character positions the text has.
    int length() const;
    /// The text shown in [from, to) (to clamped to the end), as plain text with line feeds.
    QString text(int from = 0, int to = PieceRange::TO_END) const;
    /// How heavy the layout is, for the cache's budget: its characters.
    size_t weight() const { return static_cast<size_t>(length()) + 1; }

    /// Reads the height again after the document changed (at the width it has).
    int refresh();

    /// The document, for decorations that need its structure (frames, tables).
    const QTextDocument& document() const { return document_; }
    /// The document, for a live answer's feeder to write into.
    QTextDocument& document() { return document_; }

    /// Calls `repaint` whenever the text's look changed by itself (code blocks got their
    /// colours, a moment after they were formatted); its size stays.
    void onRepaintNeeded(std::function<void()> repaint);

    /// The code block whose Copy button is under `point`: its frame's first position, or -1.
    int copyButtonAt(const QPointF& point) const;
    /// The code of the block whose frame starts at `frame`, exactly as written.
    QString codeAt(int frame) const;

  private:
    Format format_;
    mutable QTextDocument document_;  // cursors over a shown text need a non-const one
    int width_ = 0;
    int height_ = 0;
};

}  // namespace quorvel::ui
