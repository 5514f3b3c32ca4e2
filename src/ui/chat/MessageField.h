// The message field of the main window: several lines of plain text, sent with Return.
#pragma once

#include <QPlainTextEdit>

namespace quorvel::ui {

/// A plain-text field that sends on Return (and Enter) and takes a line break on Shift+Return.
/// One line tall when empty (the design's 28 px at the default font), it grows with its text,
/// wrapped lines included, up to MAX_VISIBLE_LINES lines, then scrolls. Pasted text keeps its
/// line breaks and never brings formatting. Tab moves the focus on, as in a one-line field.
class MessageField final : public QPlainTextEdit {
    Q_OBJECT
  public:
    /// The most lines shown before the field scrolls.
    static constexpr int MAX_VISIBLE_LINES = 8;

    explicit MessageField(QWidget* parent = nullptr);

    /// The text as typed, each line break as "\n".
    QString text() const;
    /// Replaces the text (no undo step) and puts the cursor at its end.
    void setText(const QString& text);
    /// The selected text, line breaks as "\n".
    QString selectedText() const;
    /// How many lines the text takes at the field's width (at least one).
    int lineCount() const;

  signals:
    /// Return or Enter was pressed without Shift.
    void sendRequested();
    /// Up was pressed while the field was empty.
    void editLastRequested();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    /// Sets the height for the current text.
    void fitHeight();
};

}  // namespace quorvel::ui
