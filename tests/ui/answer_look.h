// What a reader sees of an answer's document, for tests: the look of a chosen character, and
// a description of the whole document (its blocks, frames, tables and the look of every run
// of text) that two documents share exactly when they show the same.
#pragma once

#include <QFontInfo>
#include <QString>
#include <QTextCharFormat>
#include <QTextDocument>
#include <string>

namespace quorvel::ui::test {

/// The look of one character.
struct CharLook {
    int pixels = 0;
    bool bold = false, italic = false, strike = false, fixed = false;
    QString href;  ///< a link's address, empty outside links
    bool found = false;
};

/// The look of the first character of the first occurrence of `needle` in the document.
CharLook lookOf(const QTextDocument& document, const QString& needle);

/// The document described block by block; equal for documents that show the same.
std::string describe(const QTextDocument& document);

}  // namespace quorvel::ui::test
