// Light and dark. The design's colours hold on a light desktop palette; on a dark one, the
// widgets that paint colours of their own use dark counterparts of the same roles, and switch
// when the desktop palette changes while the program runs.
#pragma once

#include <QColor>
#include <QPalette>

#include <functional>

class QPushButton;
class QWidget;

namespace quorvel::ui {

/// Whether `palette` is dark: its window colour is darker than the middle grey.
bool isDark(const QPalette& palette);

/// Whether the application's palette is dark.
bool applicationIsDark();

/// `light` while the application's palette is light, otherwise `dark`.
QColor themed(const QColor& light, const QColor& dark);

/// A colour between the application palette's window colour (0) and its window text (1): a
/// secondary text colour that reads on whatever dark palette the desktop has.
QColor windowTextShade(double share);

/// The contrast ratio of two opaque colours as accessibility guidelines define it (WCAG 2):
/// 1 for equal colours up to 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);

/// Keeps a default button's title readable on a dark palette: the style paints a default
/// button in a lighter shade of the highlight colour, which under white text can read poorly,
/// so the button gets a darker highlight there. Light palettes are left as they are.
void keepDefaultButtonReadable(QPushButton* button);

/// Runs `apply` after every change of the application's palette, for as long as `context` lives.
void onPaletteChange(QObject* context, std::function<void()> apply);

/// Runs `apply` now and again after every change of the application's palette, for as long as
/// `widget` lives.
void followPalette(QWidget* widget, std::function<void()> apply);

}  // namespace quorvel::ui
