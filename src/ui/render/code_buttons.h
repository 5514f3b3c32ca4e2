// The "Copy" button of a code block in a formatted answer: drawn at the right end of the
// block's header line (where its language is named), over the laid-out document, and found
// again under the mouse. The document holds no button; a view paints and hit-tests it here.
#pragma once

#include <QRectF>
#include <QString>

class QPainter;
class QPalette;
class QPointF;
class QTextDocument;
class QTextFrame;

namespace quorvel::ui {

/// The button's label.
inline const QString COPY_CODE = QStringLiteral("Copy");
/// The label shown for a moment after the code was copied.
inline const QString CODE_COPIED = QStringLiteral("Copied");

/// Where the Copy button of the code block in `frame` lies (document coordinates), from the
/// document's current layout.
QRectF copyButtonRect(const QTextDocument& document, QTextFrame& frame);

/// The code block whose Copy button lies under `point` (document coordinates), or null.
QTextFrame* copyButtonAt(const QTextDocument& document, const QPointF& point);

/// Paints the Copy buttons of the code blocks that `clip` (document coordinates) touches; the
/// block whose frame starts at `copied` shows CODE_COPIED instead (-1: none).
void paintCopyButtons(QPainter& painter, const QTextDocument& document, const QRectF& clip,
                      const QPalette& palette, int copied = -1);

}  // namespace quorvel::ui
