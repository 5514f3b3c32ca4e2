/*
 * Conversions between UTF-8 std::string and QString, and escaping of ampersands for buttons and
 * tabs.
 */
#include "ui/toolkit/text.h"

namespace quorvel::ui {

QString toQString(std::string_view text) {
    // The explicit size keeps embedded NULs in the text, so the next line can drop them.
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    result.remove(QChar(u'\0'));
    return result;
}

std::string toUtf8(const QString& text) {
    return text.toStdString();
}

QString withoutMnemonics(QString text) {
    // "Q&A" becomes "Q&&A", which a button shows as "Q&A".
    return text.replace(u'&', QStringLiteral("&&"));
}

}  // namespace quorvel::ui
