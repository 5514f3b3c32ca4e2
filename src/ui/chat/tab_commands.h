// The commands that change the set of conversation tabs: a new conversation (the "+" button and
// New Chat), and renaming or deleting a tab from its context menu, which also offers the
// export. Each change goes to the store first, then to the window, so that tab i, page i and
// the conversation page i shows stay together.
//
// Example (once the main window is built):
//   installTabCommands(window);
#pragma once

#include <QPoint>

class QMenu;

namespace quorvel::ui {

class MainWindow;

/// Asks for a name (prefilled with today's local date, yyyy-mm-dd); when accepted, adds a
/// conversation with the trimmed name (the date when blank) as the current one, and a selected
/// tab for it. Nothing is written to disk. Cancelling changes nothing.
void newConversationTab(MainWindow& window);

/// Asks for a new title for tab `index`'s conversation (prefilled with its title); renames the
/// conversation and its file and relabels the tab. A blank or unchanged name changes nothing.
void renameTab(MainWindow& window, int index);

/// With one tab left, refuses with "Cannot Delete". Otherwise asks to confirm, then removes
/// tab `index`'s conversation with its file, its tab and its page.
void deleteTab(MainWindow& window, int index);

/// Opens the context menu of tab `index` ("Rename…", "Export Conversation…", "Delete") at
/// `globalPos`; its commands act on that tab. The menu deletes itself when closed.
QMenu* showTabMenu(MainWindow& window, int index, QPoint globalPos);

/// Connects the window's "+" button to newConversationTab and a right click on a tab to its
/// context menu.
void installTabCommands(MainWindow& window);

}  // namespace quorvel::ui
