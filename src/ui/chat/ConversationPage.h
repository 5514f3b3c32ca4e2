// The page of one conversation tab: its messages as bubbles stacked from the top of a scrolling
// area, and a progress bubble at the bottom while an answer is on its way.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/ChatPalette.h"

class QVBoxLayout;

namespace quorvel::ui {

class MessageBubble;
class ProgressBubble;

/// One conversation's page. Bubbles never overlap and are as tall as their text; a shown
/// progress bubble is always the last one. The page stays scrolled to the bottom as bubbles
/// arrive unless the user has scrolled up.
///
/// Messages added before the page is first shown (a stored conversation) are kept as text;
/// showing the page builds the newest ones that fill the view at once, and the older ones in
/// small batches afterwards, above them, so a long conversation opens without a wait.
///
/// Example:
///   auto* page = new ConversationPage("3f2b...", tabs);
///   page->addMessageBubble("You", "Hello", true);
///   page->showIndicator("Thinking...");
class ConversationPage : public QScrollArea {
    Q_OBJECT
  public:
    /// An empty page for the conversation with this id.
    explicit ConversationPage(std::string conversationId, QWidget* parent = nullptr,
                              const ChatPalette& palette = ChatPalette::light());
    ~ConversationPage() override;

    /// The id of the conversation shown.
    const std::string& conversationId() const { return conversationId_; }

    /// Adds a message below the others (above a shown progress bubble). The user's text is
    /// shown exactly as typed; any other text is formatted as an answer.
    void addMessageBubble(std::string_view sender, std::string_view text, bool fromUser);

    /// Shows a progress bubble with this label at the bottom, replacing one already shown.
    void showIndicator(std::string_view label);

    /// Takes the progress bubble away, if one is shown.
    void removeIndicator();

    /// Replaces a shown progress bubble by one with this label; without one, does nothing.
    void replaceIndicatorIfShown(std::string_view label);

    /// Adds a piece of the answer being received to the progress bubble, which shows the text
    /// so far, formatted. Pieces are applied together at most once per frame. Ignored while no
    /// progress bubble is shown or live answers are off.
    void appendAnswerText(std::string_view piece);

    /// Turns showing answers while they arrive on or off (on by default).
    void setLiveAnswers(bool on);
    bool liveAnswers() const { return liveAnswers_; }

    /// The shown progress bubble, or nullptr.
    ProgressBubble* indicator() const { return indicator_; }
    /// The bubbles built so far, from top to bottom, the progress bubble included.
    QList<QWidget*> bubbles() const;
    /// How many stored messages still wait to be built (only after the first show, briefly).
    size_t unbuiltCount() const { return unbuilt_.size(); }

    /// Shows message `messageIndex` (0 = the first message bubble from the top, the progress
    /// bubble not counted): scrolls its bubble into the middle of the view (its top, when
    /// taller than the view) and highlights it for HIGHLIGHT_MS. A message whose bubble is not
    /// built yet is shown once the bubbles down to it are built, a frame's worth per event-loop
    /// turn; before the first show, after the first show. The latest call wins. An index beyond
    /// the last message does nothing.
    void scrollToMessage(int messageIndex);
    /// The bubble highlighted by scrollToMessage while the highlight lasts, or nullptr.
    QWidget* highlightedBubble() const { return highlighted_; }
    /// How long a bubble shown by scrollToMessage stays highlighted.
    static constexpr int HIGHLIGHT_MS = 1500;

    /// How long answer pieces are collected before they are shown.
    static constexpr int LIVE_BATCH_MS = 16;
    /// The most answer text shown in one batch; more waits for the next.
    static constexpr size_t LIVE_BATCH_MAX_BYTES = 16 * 1024;

  signals:
    /// The user clicked Stop on the progress bubble.
    void stopRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct StoredMessage {
        std::string sender;
        std::string text;
        bool fromUser;
    };

    MessageBubble* makeBubble(const StoredMessage& message, QWidget* parent);
    static void insertBubble(QVBoxLayout* layout, int at, MessageBubble* bubble);
    void buildOlder(int budgetMs, int minHeight);
    void revealTarget();
    void endHighlight();
    int messageWidth() const;
    void applyGeometry();
    void showLiveText();

    std::string conversationId_;
    ChatPalette palette_;
    QWidget* content_;
    QVBoxLayout* column_;
    ProgressBubble* indicator_ = nullptr;
    QTimer liveTimer_;
    std::string liveText_;  // pieces not shown yet
    bool liveAnswers_ = true;
    bool atBottom_ = true;
    bool shown_ = false;
    std::vector<StoredMessage> unbuilt_;  // the oldest messages, not built yet
    QTimer backfillTimer_;
    bool adjusting_ = false;        // the page itself moves the scroll bar
    QPointer<QWidget> firstBuilt_;  // the first batch of bubbles built
    int firstBuiltY_ = 0;           // its top when the scroll range last changed
    int pendingScroll_ = -1;        // scrollToMessage waiting for the show or for its bubble
    QPointer<QWidget> target_;      // kept in view until the user scrolls or the highlight ends
    QPointer<QWidget> highlighted_;
    QPointer<QWidget> overlay_;  // drawn over the highlighted bubble
    QTimer highlightTimer_;
};

}  // namespace quorvel::ui
