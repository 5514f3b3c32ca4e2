// The basic controls every window builds from, with the program's fixed defaults. None gets a
// size or position: the caller's layout places it.
#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quorvel::ui {

/// The desktop's general font at `pixelSize` pixels, bold when asked.
QFont systemFont(int pixelSize, bool bold = false);

/// A colour from components in [0, 1].
QColor colorRgba(double red, double green, double blue, double alpha = 1.0);

/// A read-only label: plain text (never markup), selectable with the mouse, no frame, no
/// background, in the system font at `pixelSize`.
QLabel* createLabel(const QString& text, bool bold, int pixelSize, QWidget* parent = nullptr);

/// Sets a label's (or any widget's) text colour in every palette group.
void setTextColor(QWidget* widget, const QColor& color);

/// An editable one-line field with a placeholder; `secure` hides what is typed.
QLineEdit* createTextField(const QString& placeholder, bool secure, QWidget* parent = nullptr);

/// A push button showing `title` as typed ('&' is not a mnemonic). It is not a default button:
/// a dialog makes exactly one button its default itself.
QPushButton* createButton(const QString& title, QWidget* parent = nullptr);

/// `design`, grown where the widget's text at its current font would not fit: a push button's
/// title with the style's frame and margin around it, a one-line field's line with its frame
/// (the width of a field is left as designed). The design size holds wherever the text fits,
/// so only a larger font or a wider font family changes it.
QSize fittingSize(const QWidget* widget, QSize design);

/// Fixes the widget's size at fittingSize(widget, design).
void setFixedSizeFitting(QWidget* widget, QSize design);

/// Names `field` for assistive technology after the label beside it (without its colon) and
/// makes the label its buddy.
void nameAfterLabel(QWidget* field, QLabel* label);

/// Fills the widget's background with `color`.
void setBackgroundColor(QWidget* widget, const QColor& color);

}  // namespace quorvel::ui
