// A light read-only text widget: one QTextDocument, as tall as its text at the widget's width,
// selectable with the mouse and copied with the usual keys. Far cheaper than a QTextEdit per
// bubble (no viewport, no scroll bars), which matters on pages with thousands of bubbles. Its
// own context menu ("Copy", "Select All") gives way to its parent's under Qt::NoContextMenu.
#pragma once

#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

namespace quorvel::ui {

/// Shows a document wrapped at the widget's width (long words wrap anywhere).
class TextView : public QWidget {
    Q_OBJECT
  public:
    explicit TextView(QWidget* parent = nullptr);

    /// The shown document; change it freely, the widget follows.
    QTextDocument* document() { return &document_; }
    const QTextDocument* document() const { return &document_; }

    /// The selected text, lines joined by line feeds.
    QString selectedText() const;
    /// Whether some text is selected.
    bool hasSelection() const { return selection_.hasSelection(); }
    /// Puts the selected text on the clipboard; does nothing without a selection.
    void copySelection() const;
    /// Selects everything.
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    /// The text's height at the current width changed (new text, or a new width).
    void heightChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void layOutAt(int width) const;
    int positionAt(const QPointF& point) const;

    QTextDocument document_;
    QTextCursor selection_;
    bool selecting_ = false;
};

}  // namespace quorvel::ui
