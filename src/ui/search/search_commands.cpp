/*
 * Opens or reuses the main window's one Find window, and shows a chosen hit by selecting its
 * conversation's tab and, for a message hit, scrolling to that message.
 */
#include "ui/search/search_commands.h"

#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/search/SearchDialog.h"

namespace quorvel::ui {

SearchDialog* openSearch(MainWindow& window) {
    // The dialog is made as a direct child of the window, so later calls find and reuse it.
    auto* dialog = window.findChild<SearchDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new SearchDialog(
            window.state(), [&window](const SearchHit& hit) { showSearchHit(window, hit); },
            &window);
    }
    dialog->present();
    return dialog;
}

bool showSearchHit(MainWindow& window, const SearchHit& hit) {
    ConversationPage* page = window.pageFor(hit.conversation_id);
    if (!page) return false;
    window.tabs()->setCurrentPage(page);
    if (hit.message_index) page->scrollToMessage(static_cast<int>(*hit.message_index));
    return true;
}

}  // namespace quorvel::ui
