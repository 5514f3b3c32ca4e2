// The colours of the main window's own surfaces in one place: the design's light set and its
// dark counterpart for dark desktop palettes.
#pragma once

#include <QColor>

#include "ui/toolkit/theme.h"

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
    BubbleStyle error;     ///< a failed turn's error reply
    QColor inputBar;       ///< behind the message field and the Send button

    /// The light palette of the design.
    static ChatPalette light() {
        ChatPalette p;
        p.page = Qt::white;
        p.text = Qt::black;
        p.secondaryText = QColor::fromRgbF(0.45f, 0.45f, 0.45f, 1);
        p.user = {QColor::fromRgbF(0, 0.48f, 1, 0.15f), 1, QColor::fromRgbF(0, 0.48f, 1, 0.2f)};
        p.other = {QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.08f), 0.5,
                   QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.15f)};
        p.error = {QColor::fromRgbF(1, 0.23f, 0.19f, 0.08f), 1,
                   QColor::fromRgbF(1, 0.23f, 0.19f, 0.45f)};
        p.inputBar = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
        return p;
    }

    /// The same roles on a dark page: light text, bubbles a little lighter than the page, the
    /// user's still blue.
    static ChatPalette dark() {
        ChatPalette p;
        p.page = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
        p.text = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
        p.secondaryText = QColor::fromRgbF(0.68f, 0.68f, 0.68f);
        p.user = {QColor::fromRgbF(0.04f, 0.52f, 1, 0.28f), 1,
                  QColor::fromRgbF(0.04f, 0.52f, 1, 0.45f)};
        p.other = {QColor::fromRgbF(1, 1, 1, 0.07f), 0.5, QColor::fromRgbF(1, 1, 1, 0.14f)};
        p.error = {QColor::fromRgbF(1, 0.27f, 0.23f, 0.14f), 1,
                   QColor::fromRgbF(1, 0.27f, 0.23f, 0.5f)};
        p.inputBar = QColor::fromRgbF(0.17f, 0.17f, 0.17f);
        return p;
    }

    /// The set for the application's palette now (dark when its window colour is dark).
    static ChatPalette current();
};

inline ChatPalette ChatPalette::current() {
    return applicationIsDark() ? dark() : light();
}

}  // namespace quorvel::ui
