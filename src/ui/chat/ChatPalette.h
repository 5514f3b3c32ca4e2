// The colours of a conversation page in one place, so that a dark palette can sit next to the
// light one.
#pragma once

#include <QColor>

namespace quorvel::ui {

/// Fill and border of one kind of bubble.
struct BubbleStyle {
    QColor background;
    qreal borderWidth = 0;
    QColor border;
};

/// Every colour a page uses.
struct ChatPalette {
    QColor page;           ///< behind the bubbles
    QColor text;           ///< message text
    QColor secondaryText;  ///< name lines and progress labels
    BubbleStyle user;      ///< the user's messages
    BubbleStyle other;     ///< answers, system messages and the progress bubble

    /// The light palette of the design.
    static ChatPalette light() {
        ChatPalette p;
        p.page = Qt::white;
        p.text = Qt::black;
        p.secondaryText = QColor::fromRgbF(0.45f, 0.45f, 0.45f, 1);
        p.user = {QColor::fromRgbF(0, 0.48f, 1, 0.15f), 1, QColor::fromRgbF(0, 0.48f, 1, 0.2f)};
        p.other = {QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.08f), 0.5,
                   QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.15f)};
        return p;
    }
};

}  // namespace quorvel::ui
