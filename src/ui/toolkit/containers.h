// Containers: the top-down stacking view, scroll areas, tab widgets and a scrolling text editor.
#pragma once

#include <QString>

class QPlainTextEdit;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace quorvel::ui {

/// A container of `width` × `height` whose children stack from its top edge downwards, in the
/// order they are added to its layout (returned by `stackOf`).
QWidget* createFlippedView(int width, int height, QWidget* parent = nullptr);

/// The stacking layout of a view made by createFlippedView.
QVBoxLayout* stackOf(QWidget* flippedView);

/// A frameless scroll area: vertical bar always shown, horizontal bar never; the content
/// widget is resized to the area's width.
QScrollArea* createScrollArea(QWidget* parent = nullptr);

/// A tab widget whose tab labels show their text as typed.
QTabWidget* createTabWidget(QWidget* parent = nullptr);

/// Appends a tab after the existing ones; '&' in the label shows as typed. Returns its index.
int addTab(QTabWidget* tabs, const QString& label, QWidget* page);

/// An editable plain-text editor (no rich text, no smart quotes) that wraps at its width and
/// scrolls vertically.
QPlainTextEdit* createScrollingTextView(QWidget* parent = nullptr);

}  // namespace quorvel::ui
