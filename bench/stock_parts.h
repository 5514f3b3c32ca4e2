// The main window's shape from stock Qt widgets alone: the benchmarks' floor for what any Qt
// Widgets window of this shape costs.
#pragma once

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace quorvel::bench {

/// The main window's two menus, with the same items and keys.
inline void addStockMenus(QMainWindow& window) {
    QMenu* app = window.menuBar()->addMenu(QStringLiteral("Quorvel Desktop"));
    app->addAction(QStringLiteral("Preferences\u2026"), QKeySequence(QStringLiteral("Ctrl+,")));
    app->addSeparator();
    app->addAction(QStringLiteral("New Chat"), QKeySequence(QStringLiteral("Ctrl+N")));
    app->addAction(QStringLiteral("Export Conversation\u2026"),
                   QKeySequence(QStringLiteral("Ctrl+E")));
    app->addSeparator();
    app->addAction(QStringLiteral("Clear API Key"));
    app->addSeparator();
    app->addAction(QStringLiteral("Quit Quorvel Desktop"), QKeySequence(QStringLiteral("Ctrl+Q")));
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
    edit->addAction(QStringLiteral("Cut"), QKeySequence::Cut);
    edit->addAction(QStringLiteral("Copy"), QKeySequence::Copy);
    edit->addAction(QStringLiteral("Paste"), QKeySequence::Paste);
    edit->addAction(QStringLiteral("Select All"), QKeySequence::SelectAll);
    edit->addSeparator();
    edit->addAction(QStringLiteral("Find\u2026"), QKeySequence::Find);
}

/// Fills `window` (1024 x 768): menus, a row of tabs, `page`, and an input bar whose field is
/// returned.
inline QLineEdit* buildStockWindow(QMainWindow& window, QWidget* page) {
    addStockMenus(window);
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabs = new QTabBar;
    tabs->setDocumentMode(true);
    tabs->setExpanding(false);
    // About as many as the window's width shows.
    for (int i = 1; i <= 12; ++i) tabs->addTab(QStringLiteral("Conversation %1").arg(i));
    column->addWidget(tabs);
    column->addWidget(page, 1);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Type a message..."));
    row->addWidget(field, 1);
    row->addWidget(new QPushButton(QStringLiteral("Send")));
    column->addWidget(bar);
    window.setCentralWidget(central);
    window.resize(1024, 768);
    return field;
}

}  // namespace quorvel::bench
