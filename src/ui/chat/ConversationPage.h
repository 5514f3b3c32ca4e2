// The page of one conversation tab: its messages as bubbles in one conversation view, and a
// progress row at the bottom while an answer is on its way.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

#include "ui/chat/ChatPalette.h"
#include "ui/view/message_source.h"

class QMenu;
class QTimer;

namespace quorvel::ui {

class ConversationView;

/// One conversation's page. A shown progress row is always last, below every message. The page
/// stays at the bottom as messages arrive unless the user has scrolled up.
///
/// A stored conversation's messages are read from their source when the page is first shown
/// (off the UI thread when that means reading a file), and only the ones in sight are laid out;
/// messages added before that show below them. Message i is the i-th message from the top.
///
/// Example:
///   auto* page = new ConversationPage("3f2b...", tabs);
///   page->addMessageBubble("You", "Hello", true);
///   page->showIndicator("Thinking...");
class ConversationPage : public QWidget {
    Q_OBJECT
  public:
    /// An empty page for the conversation with this id, in `palette`; it takes the set for the
    /// application's palette (ChatPalette::current) whenever that changes.
    explicit ConversationPage(std::string conversationId, QWidget* parent = nullptr,
                              const ChatPalette& palette = ChatPalette::current());
    ~ConversationPage() override;

    /// The id of the conversation shown.
    const std::string& conversationId() const { return conversationId_; }
    /// The view that shows the messages (and takes the keyboard focus).
    ConversationView* view() const { return view_; }

    /// Shows the first `count` messages of `source` above every message added. Only before
    /// any message is added; the messages are read when the page is first shown.
    void setStoredMessages(size_t count, std::shared_ptr<MessageSource> source);
    /// Starts over with the first `count` messages of `source`: the messages shown, the
    /// progress row, the selection and the scroll position are dropped. For a turn that
    /// replaces messages rather than adding to them.
    void showStoredMessagesAfresh(size_t count, std::shared_ptr<MessageSource> source);

    /// Adds a message below the others (above a shown progress row). The user's text is shown
    /// exactly as typed; any other text is formatted as an answer.
    void addMessageBubble(std::string_view sender, std::string_view text, bool fromUser);
    /// Adds a failed turn's error reply below the others, in the error style, with Retry.
    void addErrorBubble(std::string_view text);

    /// Shows the progress row with this label at the bottom, replacing one already shown.
    void showIndicator(std::string_view label);
    /// Takes the progress row away, if one is shown.
    void removeIndicator();
    /// Replaces a shown progress row by one with this label; without one, does nothing.
    void replaceIndicatorIfShown(std::string_view label);

    /// Adds a piece of the answer being received to the progress row, which shows the whole
    /// answer so far, formatted. Pieces are applied together at most once per frame. Ignored
    /// while no progress row is shown or live answers are off.
    void appendAnswerText(std::string_view piece);

    /// Turns showing answers while they arrive on or off (on by default).
    void setLiveAnswers(bool on);
    bool liveAnswers() const { return liveAnswers_; }

    /// Paints the page in `palette`.
    void setChatPalette(const ChatPalette& palette);
    const ChatPalette& chatPalette() const;

    /// Shows message `messageIndex` (0 = the first message from the top, the progress row not
    /// counted) in the middle of the view and outlines it for a moment; see
    /// ConversationView::scrollToMessage.
    void scrollToMessage(int messageIndex);

    /// How long answer pieces are collected before they are shown.
    static constexpr int LIVE_BATCH_MS = 16;
    /// The most answer text shown in one batch; more waits for the next.
    static constexpr size_t LIVE_BATCH_MAX_BYTES = 16 * 1024;
    /// A batch is shown in slices of this much text, until the batch's time is spent: laying out
    /// text takes about half a millisecond per KiB.
    static constexpr size_t LIVE_SLICE_BYTES = 2 * 1024;
    static constexpr int LIVE_BATCH_BUDGET_MS = 4;

  signals:
    /// The user clicked Stop on the progress row.
    void stopRequested();
    /// The user asked for the last answer again (Retry on an error reply, or the last answer's
    /// "Regenerate").
    void regenerateRequested();
    /// The user chose "Edit" on their message `messageIndex` (0 = the first message shown).
    void editRequested(int messageIndex);
    /// The page is shown for the first time.
    void firstShown();
    /// The user clicked a link in a message (web and mail addresses only).
    void linkActivated(const QString& href);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showLiveText();
    /// Forgets answer text received and not shown yet.
    void dropLiveText();
    /// Connects a new view's signals to the page's.
    void adoptView();
    /// The items a message's context menu adds: Regenerate (Retry) on the last reply, Edit on
    /// the user's messages.
    void addMessageItems(QMenu* menu, int row);

    std::string conversationId_;
    ConversationView* view_;
    QTimer* liveTimer_;
    std::string liveText_;  // pieces received; those from liveShown_ on not shown yet
    size_t liveShown_ = 0;
    bool liveAnswers_ = true;
    bool shown_ = false;
};

}  // namespace quorvel::ui
