// Search as a command of the main window: the "Find…" item opens the window's one "Find"
// window, and a chosen hit is shown in its conversation's tab.
#pragma once

namespace quorvel {
struct SearchHit;
}

namespace quorvel::ui {

class MainWindow;
class SearchDialog;

/// Opens the "Find" window of `window` (made at the first call, then reused) and searches its
/// text again. Choosing a hit calls showSearchHit.
SearchDialog* openSearch(MainWindow& window);

/// Selects the tab of the hit's conversation and, for a message, scrolls to it and highlights
/// it. Returns false (and changes nothing) when the conversation has no tab any more.
bool showSearchHit(MainWindow& window, const SearchHit& hit);

}  // namespace quorvel::ui
