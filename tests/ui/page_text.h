// What a user reads on a conversation page, for tests of the page and the window.
#pragma once

#include <QTextDocument>
#include <string>
#include <vector>

#include "ui/chat/ConversationPage.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProgressBubble.h"
#include "ui/chat/TextView.h"

namespace quorvel::test {

/// One line per built bubble: "You: hello", "[Thinking...] text so far".
inline std::vector<std::string> seen(const ui::ConversationPage* page) {
    std::vector<std::string> lines;
    for (QWidget* w : page->bubbles()) {
        if (auto* m = qobject_cast<ui::MessageBubble*>(w))
            lines.push_back(m->nameLabel()->text().toStdString() + ": " +
                            m->textView()->document()->toPlainText().toStdString());
        else if (auto* p = qobject_cast<ui::ProgressBubble*>(w))
            lines.push_back("[" + p->label().toStdString() + "] " +
                            p->liveView()->document()->toPlainText().toStdString());
    }
    return lines;
}

}  // namespace quorvel::test
