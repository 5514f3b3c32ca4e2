// The routine every top-level window starts with.
#pragma once

#include <QString>

class QWidget;

namespace quorvel::ui {

/// Titles the window, gives its content `width` × `height` (fixed when not `resizable`) and
/// centres it on its screen. Does not show it.
void setUpWindow(QWidget* window, const QString& title, bool resizable, int width, int height);

}  // namespace quorvel::ui
