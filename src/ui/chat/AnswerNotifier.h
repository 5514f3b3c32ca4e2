// Whether and how a finished answer is announced on the desktop: only when the user is not
// already looking at it, and with the text a reader sees rather than its Markdown.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace quorvel::ui {

/// The answer as plain text: its Markdown markers removed (headings, emphasis, code fences,
/// bullets shown as "•"), lines kept, blank space at either end trimmed.
std::string answerPlainText(std::string_view answer);

/// Sends "Quorvel responded" with the answer's plain text, shortened to the preview's 100 bytes,
/// unless the main window is active and shows the answer's conversation. What the user looks at
/// is told by the UI thread; announcing happens on the turn's thread, which may wait for the
/// desktop's notification service.
class AnswerNotifier {
  public:
    /// `notifier` must outlive every announcement.
    explicit AnswerNotifier(Notifier& notifier) : notifier_(notifier) {}

    /// What the user looks at now: whether the main window is active, and the conversation of
    /// its selected tab.
    void setLookingAt(bool windowActive, std::string selectedConversation);

    /// Announces the answer of `conversationId` unless the user is looking at it. Any thread.
    void announce(const std::string& conversationId, std::string_view answer);

  private:
    Notifier& notifier_;
    std::mutex mutex_;
    bool windowActive_ = false;
    std::string selected_;
};

}  // namespace quorvel::ui
