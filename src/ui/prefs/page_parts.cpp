#include "ui/prefs/page_parts.h"

#include "ui/toolkit/controls.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui::prefs_detail {

QLabel* plainLabel(const QString& text, int pixels, bool bold, QWidget* parent) {
    return createLabel(text, bold, pixels, parent);
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, 11, false, parent);
    // The design's mid grey is for a light window; on a dark one it would fade into it.
    followPalette(label, [label] {
        setTextColor(label, themed(colorRgba(0.5, 0.5, 0.5), windowTextShade(0.65)));
    });
    label->setWordWrap(true);
    return label;
}

std::string trimmedUtf8(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace quorvel::ui::prefs_detail
