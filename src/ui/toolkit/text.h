// Text between the program's UTF-8 strings and Qt's QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quorvel::ui {

/// The UTF-8 text as a QString for display: invalid sequences become U+FFFD and NUL characters
/// are dropped (Qt would cut the text at the first one).
QString toQString(std::string_view text);

/// The QString as UTF-8 text.
std::string toUtf8(const QString& text);

/// The text with every '&' doubled, so a button or tab shows it as typed instead of reading a
/// keyboard mnemonic from it.
QString withoutMnemonics(QString text);

}  // namespace quorvel::ui
