/*
 * Draws the Copy buttons of code frames over a laid-out answer and finds the one under a point;
 * the document holds no button. Painting and hit-testing both walk the frame tree with
 * forCodeFrames and place each button with copyButtonRect, so they always agree on where a button
 * is. Both read the document's current layout, so they only make sense once it is laid out. The
 * label's font is the code-header format of AnswerStyle::current().
 */
#include "ui/render/code_buttons.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QTextDocument>
#include <QTextFrame>

#include "ui/render/answer_style.h"

namespace quorvel::ui {

namespace {

// Room around the label, in pixels.
constexpr qreal SIDE = 6;
constexpr qreal ROUNDING = 3;

// Calls `use` with each code frame whose bounding rectangle reaches into [top, bottom]. Frames
// wholly outside are skipped with what they hold, so a long answer costs only what is in sight.
template <class Use>
void forCodeFrames(const QTextDocument& document, qreal top, qreal bottom, Use&& use) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Frames that are not code (sections, quote tables, table pieces) are walked into; a code
    // frame is handed to `use` and not entered. The walk ends as soon as `use` returns true.
    const auto walk = [&](const auto& self, const QTextFrame& parent) -> bool {
        for (QTextFrame* child : parent.childFrames()) {
            const QRectF r = layout->frameBoundingRect(child);
            if (r.bottom() < top || r.top() > bottom) continue;
            if (child->frameFormat().hasProperty(CodeLanguage)) {
                if (use(*child)) return true;
            } else if (self(self, *child)) {
                return true;
            }
        }
        return false;
    };
    walk(walk, *document.rootFrame());
}

QFont labelFont() {
    return AnswerStyle::current().codeHeaderText().font();
}

}  // namespace

QRectF copyButtonRect(const QTextDocument& document, QTextFrame& frame) {
    const QRectF r = document.documentLayout()->frameBoundingRect(&frame);
    const QTextFrameFormat f = frame.frameFormat();
    // With codeFrame's border of 1 and padding of 8 this is 9, so the button's right edge sits 9
    // pixels inside the frame's right edge.
    const qreal inset = f.border() + f.padding();
    const QFontMetricsF metrics(labelFont());
    // As wide as the longer label, so the button keeps its place when its label changes.
    const qreal width =
        std::max(metrics.horizontalAdvance(COPY_CODE), metrics.horizontalAdvance(CODE_COPIED)) +
        2 * SIDE;
    const qreal line = AnswerStyle::CODE_HEADER - 8;  // the header line's height
    // The button is the label's height plus 4, at most 20, centred on the 16-pixel header line: a
    // label 14 high gives height 18 and a top 1 pixel above the line's top.
    const qreal height = std::min(line + 4, metrics.height() + 4);
    const qreal right = r.right() - inset;
    const qreal top = r.top() + inset + (line - height) / 2;
    return {right - width, top, width, height};
}

QTextFrame* copyButtonAt(const QTextDocument& document, const QPointF& point) {
    QTextFrame* found = nullptr;
    // The point's y as both ends visits only frames crossing that height, and the first button
    // that holds the point ends the walk.
    forCodeFrames(document, point.y(), point.y(), [&](QTextFrame& frame) {
        if (!copyButtonRect(document, frame).contains(point)) return false;
        found = &frame;
        return true;
    });
    return found;
}

void paintCopyButtons(QPainter& painter, const QTextDocument& document, const QRectF& clip,
                      const QPalette& palette, int copied) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(labelFont());
    const QColor border = AnswerStyle::current().border();
    forCodeFrames(document, clip.top(), clip.bottom(), [&](QTextFrame& frame) {
        const QRectF button = copyButtonRect(document, frame);
        // A frame the clip touches may still have its button outside the clip; returning false
        // keeps the walk going over every frame in view.
        if (!button.intersects(clip)) return false;
        painter.setPen(border);
        painter.setBrush(palette.brush(QPalette::Button));
        // Moving each edge in by half a pixel keeps the one-pixel antialiased pen inside the
        // button's rectangle.
        painter.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), ROUNDING, ROUNDING);
        painter.setPen(palette.color(QPalette::ButtonText));
        painter.drawText(button, Qt::AlignCenter,
                         frame.firstPosition() == copied ? CODE_COPIED : COPY_CODE);
        return false;
    });
    painter.restore();
}

}  // namespace quorvel::ui
