/*
 * Builders for labels, fields and buttons with fixed defaults, plus palette and sizing helpers.
 * fittingSize measures a widget's text in its current font against a design size, and
 * setFixedSizeFitting applies the result. createButton and createLabel share systemFont and
 * withoutMnemonics with the rest of the toolkit.
 */
#include "ui/toolkit/controls.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "ui/toolkit/text.h"

namespace quorvel::ui {

QFont systemFont(int pixelSize, bool bold) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QColor colorRgba(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue), static_cast<float>(alpha));
}

QLabel* createLabel(const QString& text, bool bold, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Plain text keeps '<' and '&' in the text from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFrameShape(QFrame::NoFrame);
    label->setAutoFillBackground(false);
    label->setFont(systemFont(pixelSize, bold));
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // WindowText colours labels and Text colours editable text, so one call serves both kinds of
    // widget.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLineEdit* createTextField(const QString& placeholder, bool secure, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setReadOnly(false);
    field->setFrame(true);
    if (secure) field->setEchoMode(QLineEdit::Password);
    return field;
}

QPushButton* createButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(withoutMnemonics(title), parent);
    // An auto-default button takes the default role whenever it has focus in a dialog, so Enter
    // would press it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QSize fittingSize(const QWidget* widget, QSize design) {
    const QFontMetrics metrics = widget->fontMetrics();
    QSize needed;
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        const QStyle* style = button->style();
        int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        if (button->autoDefault() || button->isDefault())
            frame += style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, button);
        // Example: a 60 × 16 title with frame 2 and margin 6 needs 60 + 2 × 8 = 76 by 16 + 4 + 3 =
        // 23; against a design of 80 × 24 the design stands.
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const QSize text = metrics.size(Qt::TextShowMnemonic, button->text());
        // A margin on either side of the title, so a grown button does not look cramped.
        needed = {text.width() + 2 * (frame + margin), text.height() + 2 * frame + margin / 2};
    } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        // Width 0 never beats the design, so only a field's height can grow.
        needed = {0, field->minimumSizeHint().height()};
    }
    // For any other widget `needed` stays invalid (−1 × −1) and the design comes back unchanged.
    return design.expandedTo(needed);
}

void setFixedSizeFitting(QWidget* widget, QSize design) {
    widget->setFixedSize(fittingSize(widget, design));
}

void nameAfterLabel(QWidget* field, QLabel* label) {
    label->setBuddy(field);
    QString name = label->text().trimmed();
    // "Name:" becomes "Name"; surrounding spaces are trimmed first, and only one trailing colon is
    // removed.
    if (name.endsWith(u':')) name.chop(1);
    field->setAccessibleName(name);
}

void setBackgroundColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without auto-fill a plain widget does not paint its Window role, so the colour would not
    // show.
    widget->setAutoFillBackground(true);
}

}  // namespace quorvel::ui
