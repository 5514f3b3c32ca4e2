// What a user reads on a conversation page, for tests of the page and the window.
#pragma once

#include <string>
#include <vector>

#include "ui/chat/ConversationPage.h"
#include "ui/view/ConversationView.h"

namespace quorvel::test {

/// One line per message: "You: hello", and "[Thinking...] text so far" for the progress row.
inline std::vector<std::string> seen(ui::ConversationPage* page) {
    std::vector<std::string> lines;
    ui::ConversationView* view = page->view();
    for (int i = 0; i < view->messageCount(); ++i)
        lines.push_back(view->messageSender(i).toStdString() + ": " +
                        view->messageText(i).toStdString());
    if (view->hasProgress())
        lines.push_back("[" + view->progressLabel().toStdString() + "] " +
                        view->liveText().toStdString());
    return lines;
}

}  // namespace quorvel::test
