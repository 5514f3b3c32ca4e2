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
#include <QTextBrowser>

#include "stock_parts.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Stock Window"));
    quorvel::bench::buildStockWindow(window, page(argc > 1 ? argv[1] : nullptr));
    window.show();
    return QApplication::exec();
}
