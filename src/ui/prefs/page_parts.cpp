#include "ui/prefs/page_parts.h"

#include <QFontDatabase>
#include <QPalette>

namespace quorvel::ui::prefs_detail {

QFont systemFont(int pixels, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* plainLabel(const QString& text, int pixels, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(pixels, bold));
    return label;
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, 11, false, parent);
    // Mid grey reads on light and dark palettes alike.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

std::string trimmedUtf8(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace quorvel::ui::prefs_detail
