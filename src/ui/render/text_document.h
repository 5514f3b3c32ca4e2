// Styled runs into a QTextDocument, through QTextCursor and QTextCharFormat (never HTML, so no
// text is ever read as markup). NUL characters are dropped from shown text.
#pragma once

#include <QTextCharFormat>
#include <string_view>

#include "ui/render/markdown.h"

class QTextCursor;
class QTextDocument;

namespace quorvel::ui {

/// The character formats of formatted text: the system font at 13 px (plain, bold, italic),
/// the fixed-width system font at 13 px for code, and bold headings at 19, 16 and 14 px.
struct TextFormats {
    QTextCharFormat plain, bold, italic, code, heading1, heading2, heading3;

    /// The format of a run style.
    const QTextCharFormat& of(RunStyle style) const;

    /// The formats, made once (after the QApplication exists).
    static const TextFormats& standard();
};

/// Inserts the runs at the cursor, neighbours of the same style in one insertion.
void insert_runs(QTextCursor& cursor, const Runs& runs);

/// Replaces the document's text by the answer, formatted with `render_markdown`.
void set_answer_text(QTextDocument& document, std::string_view text);

/// Replaces the document's text by the text exactly as given (no markers, no markup), in the
/// plain format.
void set_plain_text(QTextDocument& document, std::string_view text);

/// UTF-8 text as a QString without NUL characters.
QString shown_text(std::string_view text);

}  // namespace quorvel::ui

namespace quorvel::ui {

/// A document that shows an answer while it arrives: each `append` renders only the lines the
/// new text completes plus the unfinished last line, so the whole answer costs time in
/// proportion to its length, not to the number of pieces.
class LiveAnswerDocument {
  public:
    /// Shows the answer in `document` (not owned; it must outlive this), replacing its text.
    explicit LiveAnswerDocument(QTextDocument& document);

    /// Adds text to the answer and updates the document in one edit.
    void append(std::string_view text);

    /// Whether any text has been added.
    bool empty() const { return empty_; }

  private:
    QTextDocument& document_;
    MarkdownStream stream_;
    int tail_start_ = 0;  // document position where the unfinished line's runs begin
    bool empty_ = true;
};

}  // namespace quorvel::ui
