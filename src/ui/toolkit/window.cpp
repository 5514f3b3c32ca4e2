/*
 * Titles, sizes and centres a top-level window on the primary screen.
 */
#include "ui/toolkit/window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quorvel::ui {

void setUpWindow(QWidget* window, const QString& title, bool resizable, int width, int height) {
    window->setWindowTitle(title);
    if (resizable)
        window->resize(width, height);
    else
        window->setFixedSize(width, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Example: 800 × 600 on an available area centred at (960, 520) moves to (560, 220); with
        // no primary screen the position is left alone.
        window->move(area.center() - QPoint(width / 2, height / 2));
    }
}

}  // namespace quorvel::ui
