#include "ui/app/keyboard_commands.h"

#include <QShortcut>

#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"

namespace quorvel::ui {
namespace {

// Selects the tab `step` places away from the current one, wrapping at either end.
void stepTab(ConversationTabs* tabs, int step) {
    const int count = tabs->count();
    if (count < 2) return;
    tabs->setCurrentIndex(((tabs->currentIndex() + step) % count + count) % count);
}

void bind(MainWindow& window, QList<QKeySequence> keys, std::function<void()> run) {
    // A window shortcut is matched before the focused widget sees the key, so a tab bar or a
    // field that would use the key itself does not get in the way.
    auto* shortcut = new QShortcut(&window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    // X11 offers one press under several keys (Ctrl+Shift+Tab also as Ctrl+Shift+Backtab); when
    // more than one of this command's keys match, Qt calls the press ambiguous. They all mean
    // this command.
    QObject::connect(shortcut, &QShortcut::activatedAmbiguously, &window, run);
    QObject::connect(shortcut, &QShortcut::activated, &window, std::move(run));
}

}  // namespace

void installKeyboardCommands(MainWindow& window) {
    // The window's tabs are asked for at each press: all of them are open by then.
    bind(window, {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
         [&window] { stepTab(window.tabs(), 1); });
    // Shift+Tab arrives as Backtab, with or without the Shift modifier still set.
    bind(window,
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         [&window] { stepTab(window.tabs(), -1); });
    bind(window, {QKeySequence(Qt::CTRL | Qt::Key_L)}, [&window] {
        window.input()->setFocus(Qt::ShortcutFocusReason);
        window.input()->selectAll();
    });
}

}  // namespace quorvel::ui
