// The main window's keys that have no menu item: moving between conversation tabs and back to
// the message field, so the window can be used without a mouse.
#pragma once

namespace quorvel::ui {

class MainWindow;

/// Ctrl+Tab and Ctrl+PgDown select the next conversation tab, Ctrl+Shift+Tab and Ctrl+PgUp the
/// previous one (both wrap around); Ctrl+L puts the focus in the message field. They act
/// wherever the focus is in the window, the message field and the tab bar included.
void installKeyboardCommands(MainWindow& window);

}  // namespace quorvel::ui
