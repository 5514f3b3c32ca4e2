#include "ui/app/quit.h"

#include <QCoreApplication>
#include <atomic>
#include <vector>

#include "ui/bridge/gui_thread.h"

namespace quorvel::ui {
namespace {

// Touched only on the UI thread, except the flag, which workers read.
std::vector<std::function<void()>>& quitSteps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
std::atomic<bool> quitting{false};

}  // namespace

void addQuitStep(std::function<void()> step) {
    assertInGuiThread();
    quitSteps().push_back(std::move(step));
}

bool isQuitting() {
    return quitting.load();
}

void quitApplication() {
    assertInGuiThread();
    if (quitting.exchange(true)) return;
    for (const auto& step : quitSteps()) step();
    QCoreApplication::exit(0);
}

}  // namespace quorvel::ui
