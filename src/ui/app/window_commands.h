// Wiring the main window to the commands that act on it: the menu bar and the tab commands.
#pragma once

namespace quorvel::ui {

class MainWindow;

/// Installs the menu bar (Preferences, New Chat, Export Conversation of the selected tab,
/// Change API Key…, Clear API Key, Quit; Edit with Find…), the tab commands ("+", the tab context
/// menu) and the keys for tabs and the message field on the window. Quitting runs
/// quitApplication().
void installMenuAndTabCommands(MainWindow& window);

}  // namespace quorvel::ui
