/*
 * Fills a QTextDocument with an answer in one of two formats. Simple turns the text into runs with
 * render_markdown and inserts them with a fixed set of character formats. Rich reads the text with
 * gfm::events, builds it through AnswerBuilder, then colours the code blocks the builder reports.
 * LiveAnswerDocument does the same for a growing answer: Rich passes each GfmStream change to the
 * builder, while Simple keeps a MarkdownStream and rewrites only the runs after tailStart_.
 * ShownText walks the built frames back into plain text for a position range.
 */
#include "ui/render/text_document.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <atomic>

#include "core/state/app_state.h"
#include "ui/render/answer_builder.h"
#include "ui/render/answer_style.h"
#include "ui/render/code_colours.h"
#include "ui/render/gfm.h"
#include "ui/toolkit/text.h"

namespace quorvel::ui {

namespace {

// Atomic, so the default can be read and set from any thread without a lock.
std::atomic<AnswerFormat> defaultFormat{AnswerFormat::Rich};

QTextCharFormat format_of(QFont font, int pixels, bool bold, bool italic) {
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    QTextCharFormat format;
    // FontPropertiesAll applies every property of the font, including those never set on it
    // explicitly.
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    return format;
}

TextFormats make_formats() {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont fixed = monospaceFont();
    TextFormats f;
    // Pixel sizes: 13 for text and code, then 19, 16 and 14 for the three heading levels, all of
    // them bold.
    f.plain = format_of(system, 13, false, false);
    f.bold = format_of(system, 13, true, false);
    f.italic = format_of(system, 13, false, true);
    f.code = format_of(fixed, 13, false, false);
    f.heading1 = format_of(system, 19, true, false);
    f.heading2 = format_of(system, 16, true, false);
    f.heading3 = format_of(system, 14, true, false);
    return f;
}

void reset(QTextDocument& document, const QFont& font) {
    // Undo is off before clearing, so neither the clear nor later inserts record undo steps.
    document.setUndoRedoEnabled(false);
    document.clear();
    // Empty lines take the height of the plain font.
    document.setDefaultFont(font);
    // Long words wrap anywhere rather than run out of the bubble.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
}

// The text shown from a frame (the document, a quote's cell, a code block) within [from, to):
// blocks apart by a line feed, or by a blank line where a gap shows between them.
class ShownText {
  public:
    ShownText(int from, int to) : from_(from), to_(to) {}

    QString take() { return std::move(out_); }

    void frame(QTextFrame::iterator it) {
        for (; !it.atEnd(); ++it) {
            if (QTextFrame* child = it.currentFrame())
                object(*child);
            else
                block(it.currentBlock());
        }
    }

  private:
    // Both ends are inclusive: a block touches the range even when its last position equals to_.
    bool touches(int first, int last) const { return last >= from_ && first <= to_; }

    void add(int gap, const QString& text) {
        // The gap above a text is the larger of its own top margin and any room left pending by a
        // rule, spacer or frame before it.
        gap = std::max(gap, pending_);
        // No separator goes before the first text, so the result never starts with a line feed.
        if (started_)
            out_ +=
                gap >= AnswerStyle::PARAGRAPH_GAP ? QStringLiteral("\n\n") : QStringLiteral("\n");
        out_ += text;
        started_ = true;
        pending_ = 0;
    }

    void block(const QTextBlock& b) {
        const QTextBlockFormat f = b.blockFormat();
        if (!b.isValid() || f.hasProperty(CodeHeader)) return;
        // Blocks without text: a rule, the room kept between a frame and what follows.
        if (f.hasProperty(Collapsed) || f.hasProperty(RuleLine)) {
            // A rule always asks for PARAGRAPH_GAP. A collapsed block counts as its fixed line
            // height, or as 0 when its height is not fixed.
            const int room = f.hasProperty(RuleLine) ? AnswerStyle::PARAGRAPH_GAP
                             : f.lineHeightType() == QTextBlockFormat::FixedHeight
                                 ? static_cast<int>(f.lineHeight())
                                 : 0;
            if (touches(b.position(), b.position() + b.length() - 1))
                pending_ = std::max(pending_, room);
            return;
        }
        if (!touches(b.position(), b.position() + b.length() - 1)) return;
        // Clipped to the range: for a block at 10 holding "hello", from_ 12 and to_ 14 give start
        // 2 and length 2, so "ll". Position to_ itself is left out.
        const int start = std::max(from_ - b.position(), 0);
        QString text = b.text().mid(start, std::max(0, to_ - b.position() - start));
        // A list item's marker stands before a tab that lines its text up; a space copies better.
        if (f.textIndent() < 0 && start == 0) {
            // Only the first tab changes, and only when the range includes the block's start,
            // where the marker stands.
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            if (tab >= 0) text[tab] = QLatin1Char(' ');
        }
        // Qt stores line breaks within a block as U+2028; they become line feeds here.
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        add(static_cast<int>(f.topMargin()), text);
    }

    void object(QTextFrame& child) {
        if (!touches(child.firstPosition(), child.lastPosition())) return;
        const int gap = static_cast<int>(child.frameFormat().topMargin());
        // A Section frame adds no text of its own: its gap stays pending for its first block, and
        // its content is walked in place.
        if (child.frameFormat().hasProperty(Section)) {
            pending_ = std::max(pending_, gap);
            frame(child.begin());
            return;
        }
        auto* table = qobject_cast<QTextTable*>(&child);
        if (table && !table->format().hasProperty(QuoteFrame)) {
            QStringList rows;
            for (int r = 0; r < table->rows(); ++r) {
                QStringList cells;
                bool touched = false;
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    touched = touched || touches(cell.firstPosition(), cell.lastPosition());
                    // Each cell gets its own walker over the same range, so cell text is clipped
                    // too. Its line feeds become spaces, which keeps a row on one line with tabs
                    // between cells.
                    ShownText inner(from_, to_);
                    inner.frame(cell.begin());
                    cells.append(inner.take().replace(QLatin1Char('\n'), QLatin1Char(' ')));
                }
                // Only rows touching the range are kept, so a range inside a table gives just
                // those rows.
                if (touched) rows.append(cells.join(QLatin1Char('\t')));
            }
            // A long table's later pieces follow its earlier rows directly.
            add(table->format().intProperty(TablePiece) > 0 ? 0 : gap,
                rows.join(QLatin1Char('\n')));
            return;
        }
        // A quote's cell or a code block's lines, apart from what is around by the frame's gap.
        pending_ = std::max(pending_, gap);
        // A quote is a one-cell table, so only cell (0,0) is walked; any other frame, such as a
        // code block, is walked from its start.
        frame(table ? table->cellAt(0, 0).begin() : child.begin());
    }

    int from_, to_;
    QString out_;
    bool started_ = false;
    int pending_ = 0;  // the gap above the next block, from a frame it begins
};

}  // namespace

AnswerFormat answerFormat() {
    return defaultFormat.load();
}

void setAnswerFormat(AnswerFormat format) {
    defaultFormat.store(format);
}

AnswerFormat answerFormatOf(const AppSettings& settings) {
    return settings.simple_formatting ? AnswerFormat::Simple : AnswerFormat::Rich;
}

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
    // Reached only for a value outside the enum.
    return plain;
}

const TextFormats& TextFormats::standard() {
    // Built once on first use; a function-local static is initialised only once, even with
    // concurrent callers.
    static const TextFormats formats = make_formats();
    return formats;
}

bool opensLink(const QString& href) {
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

QString shown_text(std::string_view text) {
    return toQString(text);
}

void insert_runs(QTextCursor& cursor, const Runs& runs) {
    const TextFormats& formats = TextFormats::standard();
    std::string group;
    RunStyle style = RunStyle::Plain;
    const auto flush = [&] {
        if (group.empty()) return;
        cursor.insertText(toQString(group), formats.of(style));
        group.clear();
    };
    for (const Run& run : runs) {
        // Empty runs are skipped before the style check, so Bold "a", Plain "", Bold "b" go in as
        // one insert of "ab".
        if (run.text.empty()) continue;
        if (run.style != style) flush();
        style = run.style;
        group += run.text;
    }
    flush();
}

void set_answer_text(QTextDocument& document, std::string_view text, AnswerFormat format) {
    // Each path resets with the font its body text uses, so empty lines get that text's height.
    if (format == AnswerFormat::Simple) {
        reset(document, TextFormats::standard().plain.font());
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        insert_runs(cursor, render_markdown(text));
        cursor.endEditBlock();
        return;
    }
    const AnswerStyle& style = AnswerStyle::current();
    reset(document, style.text(0, 0).font());
    AnswerBuilder builder(document, style);
    builder.build(gfm::events(text));
    // Colouring runs after the build, only over the code blocks the builder reports as changed.
    colourCode(document, builder.takeChangedCode());
}

void set_plain_text(QTextDocument& document, std::string_view text) {
    reset(document, TextFormats::standard().plain.font());
    QTextCursor cursor(&document);
    // The text goes in unchanged in the plain format, with no Markdown rules applied.
    cursor.insertText(toQString(text), TextFormats::standard().plain);
}

QString shownText(const QTextDocument& document) {
    // characterCount includes the final paragraph separator, so the range covers every block.
    return shownText(document, 0, document.characterCount());
}

QString shownText(const QTextDocument& document, int from, int to) {
    // from and to may be given in either order.
    ShownText shown(std::min(from, to), std::max(from, to));
    shown.frame(document.rootFrame()->begin());
    return shown.take();
}

LiveAnswerDocument::LiveAnswerDocument(QTextDocument& document, AnswerFormat format)
    : document_(document), format_(format) {
    // In Simple format stream_ and builder_ stay null, and every later call checks format_ before
    // touching them.
    if (format_ == AnswerFormat::Simple) {
        reset(document_, TextFormats::standard().plain.font());
        return;
    }
    const AnswerStyle& style = AnswerStyle::current();
    reset(document_, style.text(0, 0).font());
    stream_ = std::make_unique<gfm::GfmStream>();
    builder_ = std::make_unique<AnswerBuilder>(document_, style);
}

LiveAnswerDocument::~LiveAnswerDocument() = default;

void LiveAnswerDocument::append(std::string_view text) {
    // An empty piece changes nothing, and empty_ keeps its value.
    if (text.empty()) return;
    empty_ = false;
    if (format_ == AnswerFormat::Rich) {
        stream_->append(text);
        // Not final, so a large open part may be read only once enough text has followed it.
        update(false);
        return;
    }
    Runs done;
    lines_.push(text, done);
    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    // The old tail after tailStart_ is removed, then replaced by the newly completed runs and a
    // fresh tail. tailStart_ moves to the end of the completed runs, so the next call removes only
    // the new tail.
    cursor.setPosition(tailStart_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insert_runs(cursor, done);
    tailStart_ = cursor.position();
    insert_runs(cursor, lines_.tail());
    cursor.endEditBlock();
}

void LiveAnswerDocument::finish() {
    // Only Rich needs a last read; in Simple the tail already shows the unfinished line with its
    // state finished.
    if (format_ == AnswerFormat::Rich) update(true);
}

void LiveAnswerDocument::update(bool final) {
    // The builder applies the change against the stream's new events; then only the code blocks it
    // changed are coloured again.
    const gfm::GfmStream::Change change = stream_->update(final);
    builder_->apply(change, stream_->events());
    colourCode(document_, builder_->takeChangedCode());
}

}  // namespace quorvel::ui
