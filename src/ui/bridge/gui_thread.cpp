#include "ui/bridge/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <cassert>

namespace quorvel::ui {

bool isGuiThread() {
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void assertInGuiThread() {
    assert(isGuiThread() && "widget code called off the UI thread");
}

}  // namespace quorvel::ui
