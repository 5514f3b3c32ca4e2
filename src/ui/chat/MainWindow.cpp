#include "ui/chat/MainWindow.h"

#include <QCloseEvent>

#include "ui/app/quit.h"
#include "ui/toolkit/window.h"

namespace quorvel::ui {

MainWindow::MainWindow(SharedState state, QWidget* parent)
    : QMainWindow(parent), state_(std::move(state)) {
    setCentralWidget(new QWidget(this));
    setUpWindow(this, QStringLiteral("Quorvel Desktop"), true, 1024, 768);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    quitApplication();
}

}  // namespace quorvel::ui
