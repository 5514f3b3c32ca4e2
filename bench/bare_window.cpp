// The floor for start-up: a bare Qt window of the login dialog's size, shown and painted.
// Runs until it is ended from outside (the start-up benchmark ends it after the first paint).
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    (void)argc;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.resize(480, 400);
    window.show();
    return QApplication::exec();
}
