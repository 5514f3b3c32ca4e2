/*
 * Factory helpers that build preconfigured Qt containers; createFlippedView and stackOf pair up,
 * the second recovering the vertical layout the first installs, so callers append children to it
 * in top-down order.
 */
#include "ui/toolkit/containers.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/toolkit/text.h"

namespace quorvel::ui {

QWidget* createFlippedView(int width, int height, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->resize(width, height);
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Top alignment packs the children against the upper edge instead of spreading them over the
    // view's height.
    stack->setAlignment(Qt::AlignTop);
    return view;
}

QVBoxLayout* stackOf(QWidget* flippedView) {
    // Null when the widget's layout is not a QVBoxLayout, as for a view not made by
    // createFlippedView.
    return qobject_cast<QVBoxLayout*>(flippedView->layout());
}

QScrollArea* createScrollArea(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    // The content widget is sized to the viewport, so its width follows the area's width.
    area->setWidgetResizable(true);
    return area;
}

QTabWidget* createTabWidget(QWidget* parent) {
    return new QTabWidget(parent);
}

int addTab(QTabWidget* tabs, const QString& label, QWidget* page) {
    return tabs->addTab(page, withoutMnemonics(label));
}

QPlainTextEdit* createScrollingTextView(QWidget* parent) {
    auto* editor = new QPlainTextEdit(parent);
    editor->setReadOnly(false);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return editor;
}

}  // namespace quorvel::ui
