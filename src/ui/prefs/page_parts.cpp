#include "ui/prefs/page_parts.h"

#include "ui/toolkit/controls.h"

namespace quorvel::ui::prefs_detail {

QLabel* plainLabel(const QString& text, int pixels, bool bold, QWidget* parent) {
    return createLabel(text, bold, pixels, parent);
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, 11, false, parent);
    // Mid grey reads on light and dark palettes alike.
    setTextColor(label, colorRgba(0.5, 0.5, 0.5));
    label->setWordWrap(true);
    return label;
}

std::string trimmedUtf8(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace quorvel::ui::prefs_detail
