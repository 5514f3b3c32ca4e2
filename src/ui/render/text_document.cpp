#include "ui/render/text_document.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextCursor>
#include <QTextDocument>
#include <cstring>

namespace quorvel::ui {

namespace {

QTextCharFormat format_of(QFont font, int pixels, bool bold, bool italic) {
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    return format;
}

// Code must line up. Some platform themes (qt6ct with no fonts chosen) hand out a proportional
// "fixed" font; then the fontconfig monospace alias stands in.
QFont codeFont() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(fixed).fixedPitch()) return fixed;
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    return mono;
}

TextFormats make_formats() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont fixed = codeFont();
    TextFormats f;
    f.plain = format_of(system, 13, false, false);
    f.bold = format_of(system, 13, true, false);
    f.italic = format_of(system, 13, false, true);
    f.code = format_of(fixed, 13, false, false);
    f.heading1 = format_of(system, 19, true, false);
    f.heading2 = format_of(system, 16, true, false);
    f.heading3 = format_of(system, 14, true, false);
    return f;
}

void reset(QTextDocument& document) {
    document.setUndoRedoEnabled(false);
    document.clear();
    // Empty lines take the height of the plain font.
    document.setDefaultFont(TextFormats::standard().plain.font());
}

}  // namespace

const QTextCharFormat& TextFormats::of(RunStyle style) const {
    switch (style) {
        case RunStyle::Plain:
            return plain;
        case RunStyle::Bold:
            return bold;
        case RunStyle::Italic:
            return italic;
        case RunStyle::Code:
            return code;
        case RunStyle::Heading1:
            return heading1;
        case RunStyle::Heading2:
            return heading2;
        case RunStyle::Heading3:
            return heading3;
    }
    return plain;
}

const TextFormats& TextFormats::standard() {
    static const TextFormats formats = make_formats();
    return formats;
}

QString shown_text(std::string_view text) {
    if (std::memchr(text.data(), '\0', text.size()) == nullptr)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '\0') kept += c;
    return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

void insert_runs(QTextCursor& cursor, const Runs& runs) {
    const TextFormats& formats = TextFormats::standard();
    std::string group;
    RunStyle style = RunStyle::Plain;
    const auto flush = [&] {
        if (group.empty()) return;
        cursor.insertText(shown_text(group), formats.of(style));
        group.clear();
    };
    for (const Run& run : runs) {
        if (run.text.empty()) continue;
        if (run.style != style) flush();
        style = run.style;
        group += run.text;
    }
    flush();
}

void set_answer_text(QTextDocument& document, std::string_view text) {
    reset(document);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    insert_runs(cursor, render_markdown(text));
    cursor.endEditBlock();
}

void set_plain_text(QTextDocument& document, std::string_view text) {
    reset(document);
    QTextCursor cursor(&document);
    cursor.insertText(shown_text(text), TextFormats::standard().plain);
}

}  // namespace quorvel::ui

namespace quorvel::ui {

LiveAnswerDocument::LiveAnswerDocument(QTextDocument& document) : document_(document) {
    reset(document_);
}

void LiveAnswerDocument::append(std::string_view text) {
    if (text.empty()) return;
    empty_ = false;
    Runs done;
    stream_.push(text, done);
    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    cursor.setPosition(tail_start_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insert_runs(cursor, done);
    tail_start_ = cursor.position();
    insert_runs(cursor, stream_.tail());
    cursor.endEditBlock();
}

}  // namespace quorvel::ui
