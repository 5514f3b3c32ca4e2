// Small builders shared by the Preferences pages: fonts in pixel sizes, plain-text labels.
#pragma once

#include <QLabel>

#include <QString>

#include <string>

#include "ui/toolkit/controls.h"

namespace quorvel::ui::prefs_detail {

/// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, int pixels, bool bold, QWidget* parent);

/// A small grey explanatory line.
QLabel* hintLabel(const QString& text, QWidget* parent);

/// Text as the settings hold it: UTF-8, with leading and trailing whitespace removed.
std::string trimmedUtf8(const QString& text);

}  // namespace quorvel::ui::prefs_detail
