// Messages into QTextDocuments, through QTextCursor and formats (never HTML, so no text is
// ever read as markup). NUL characters are dropped from shown text.
//
// An answer is shown in one of two ways: Rich (GitHub-flavoured Markdown: headings, lists,
// quotes, tables, links, code blocks with colours; see answer_builder.h) or Simple (the line
// rules of markdown.h). A user's message is shown exactly as typed.
#pragma once

#include <QTextCharFormat>
#include <memory>
#include <string_view>

#include "ui/render/markdown.h"

class QTextCursor;
class QTextDocument;

namespace quorvel {
struct AppSettings;
}

namespace quorvel::ui {

namespace gfm {
class GfmStream;
}
class AnswerBuilder;

/// How answers are formatted.
enum class AnswerFormat : std::uint8_t {
    Rich,    ///< GitHub-flavoured Markdown
    Simple,  ///< the line rules of markdown.h (the Preferences switch "Simple formatting")
};

/// The format answers take when none is given; Rich until set (from the settings).
AnswerFormat answerFormat();
void setAnswerFormat(AnswerFormat format);

/// The format the settings ask for (the Preferences switch "Simple formatting").
AnswerFormat answerFormatOf(const AppSettings& settings);

/// The character formats of Simple formatting: the system font at 13 px (plain, bold,
/// italic), the fixed-width system font at 13 px for code, and bold headings at 19, 16 and
/// 14 px.
struct TextFormats {
    QTextCharFormat plain, bold, italic, code, heading1, heading2, heading3;

    /// The format of a run style.
    const QTextCharFormat& of(RunStyle style) const;

    /// The formats, made once (after the QApplication exists).
    static const TextFormats& standard();
};

/// Inserts the runs at the cursor, neighbours of the same style in one insertion.
void insert_runs(QTextCursor& cursor, const Runs& runs);

/// Replaces the document's text by the answer, formatted. Code blocks get their colours a
/// moment later (they are worked out on another thread).
/// Example: set_answer_text(document, "Use `ls -l`:\n\n| a | b |\n|---|---|\n| 1 | 2 |");
void set_answer_text(QTextDocument& document, std::string_view text,
                     AnswerFormat format = answerFormat());

/// Replaces the document's text by the text exactly as given (no markers, no markup), in the
/// plain format.
void set_plain_text(QTextDocument& document, std::string_view text);

/// The document's text as it is shown, for copying as plain text: list markers and task boxes
/// included, a table as rows of cells separated by tabs, a code block as its code, paragraphs
/// apart by a blank line.
QString shownText(const QTextDocument& document);

/// The same for the characters between two positions of the document (a selection): a table
/// gives the cells the range touches.
QString shownText(const QTextDocument& document, int from, int to);

/// Whether a link is opened when it is clicked: web addresses (http, https, with a host) and
/// mail addresses (mailto). Any other address is shown, never opened.
bool opensLink(const QString& href);

/// UTF-8 text as a QString without NUL characters.
QString shown_text(std::string_view text);

/// A document that shows an answer while it arrives. Each `append` reads the text again only
/// from the start of its last open block (a paragraph, list, table or code block still
/// growing) and changes the document only from the first character that changed, so the cost
/// of a piece does not grow with the answer. At every moment the document shows what
/// `set_answer_text` shows for the text so far (up to a link reference defined below its use,
/// which `finish` catches up).
///
/// A very large block still open (over 256 KiB) is read again only each time it has grown by
/// a sixteenth, so the text at its end may show a moment later; `finish` shows everything.
/// Feeding a finished answer in pieces of some KiB builds it piece by piece, for example one
/// piece per frame of the event loop.
class LiveAnswerDocument {
  public:
    /// Shows the answer in `document` (not owned; it must outlive this), replacing its text.
    explicit LiveAnswerDocument(QTextDocument& document, AnswerFormat format = answerFormat());
    ~LiveAnswerDocument();

    /// Adds text to the answer and updates the document in one edit.
    void append(std::string_view text);

    /// The answer is complete: the document shows exactly what `set_answer_text` shows.
    void finish();

    /// Whether any text has been added.
    bool empty() const { return empty_; }

  private:
    void update(bool final);

    QTextDocument& document_;
    AnswerFormat format_;
    // Rich
    std::unique_ptr<gfm::GfmStream> stream_;
    std::unique_ptr<AnswerBuilder> builder_;
    // Simple
    MarkdownStream lines_;
    int tailStart_ = 0;  // document position where the unfinished line's runs begin
    bool empty_ = true;
};

}  // namespace quorvel::ui
