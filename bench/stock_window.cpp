// A second floor for start-up: the main window's shape built from stock Qt widgets alone, with
// none of the program's own work (no keyring, no bus, no files but the one shown).
//
//   stock_window                 menu bar, tab row, empty page, input bar; 1024 x 768
//   stock_window FILE.md         the same with FILE.md shown in a QTextBrowser as the page
//
// The start-up benchmark shows it beside the bare window, so a ratio against the bare window
// can be read against what any Qt Widgets window of this shape and content costs.
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The main window's two menus, with the same items and keys.
void addMenus(QMainWindow& window) {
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

QWidget* page(const char* markdownFile) {
    if (!markdownFile) return new QWidget;
    QFile file(QString::fromLocal8Bit(markdownFile));
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", markdownFile);
    auto* view = new QTextBrowser;
    view->setFrameShape(QFrame::NoFrame);
    view->setMarkdown(QString::fromUtf8(file.readAll()));
    // The newest text at the bottom, as a conversation opens.
    view->moveCursor(QTextCursor::End);
    return view;
}

QWidget* inputBar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Type a message..."));
    row->addWidget(field, 1);
    row->addWidget(new QPushButton(QStringLiteral("Send")));
    return bar;
}

}  // namespace

int main(int argc, char** argv) {
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Stock Window"));
    addMenus(window);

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
    column->addWidget(page(argc > 1 ? argv[1] : nullptr), 1);
    column->addWidget(inputBar());
    window.setCentralWidget(central);
    window.resize(1024, 768);
    window.show();
    return QApplication::exec();
}
