// The page of one conversation tab: its messages as bubbles stacked from the top of a scrolling
// area, and a progress bubble at the bottom while an answer is on its way.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/ChatPalette.h"

class QScrollArea;
class QTimer;
class QScrollBar;
class QVBoxLayout;

namespace quorvel::ui {

class MessageBubble;
class ProgressBubble;

/// One conversation's page. Bubbles never overlap and are as tall as their text; a shown
/// progress bubble is always the last one. The page stays scrolled to the bottom as bubbles
/// arrive unless the user has scrolled up.
///
/// Until it is first shown (or given a progress bubble) the page is a bare widget: its
/// scrolling area is made then. A stored conversation's messages are read from their source
/// when the page is first shown, and messages added before that are kept as text; showing the
/// page builds the newest ones that fill the view at once, and the older ones in small batches
/// afterwards, above them, so a long conversation opens without a wait and a thousand unseen
/// tabs cost next to nothing. Bubble i is message i once all are built.
///
/// Example:
///   auto* page = new ConversationPage("3f2b...", tabs);
///   page->addMessageBubble("You", "Hello", true);
///   page->showIndicator("Thinking...");
class ConversationPage : public QWidget {
    Q_OBJECT
  public:
    /// One message as the page shows it.
    struct StoredMessage {
        std::string sender;
        std::string text;
        bool fromUser;
    };
    /// Reads the stored messages [first, last) of the conversation, oldest first; fewer when
    /// the conversation has fewer now.
    using StoredReader = std::function<std::vector<StoredMessage>(size_t first, size_t last)>;

    /// An empty page for the conversation with this id, in `palette`; it takes the set for the
    /// application's palette (ChatPalette::current) whenever that changes.
    explicit ConversationPage(std::string conversationId, QWidget* parent = nullptr,
                              const ChatPalette& palette = ChatPalette::current());
    ~ConversationPage() override;

    /// The id of the conversation shown.
    const std::string& conversationId() const { return conversationId_; }

    /// Shows the first `count` messages of `read` above every message added, once the page is
    /// first shown. Only before the first show; the messages are read then, not copied now.
    void setStoredMessages(size_t count, StoredReader read);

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

    /// Paints the page and every bubble in `palette`.
    void setChatPalette(const ChatPalette& palette);
    const ChatPalette& chatPalette() const { return palette_; }

    /// The shown progress bubble, or nullptr.
    ProgressBubble* indicator() const { return indicator_; }
    /// The bubbles built so far, from top to bottom, the progress bubble included.
    QList<QWidget*> bubbles() const;
    /// How many messages still wait to be built (only before and briefly after the first show).
    size_t unbuiltCount() const { return storedLeft_ + fetched_.size() + unbuilt_.size(); }
    /// Whether the scrolling area exists yet.
    bool isBuilt() const { return area_ != nullptr; }
    /// The scrolling area's vertical bar (makes the area if it does not exist yet).
    QScrollBar* verticalScrollBar();
    /// The widget holding the bubbles, or nullptr before the area exists.
    QWidget* content() const { return content_; }
    /// The visible part of the scrolling area, or nullptr before the area exists.
    QWidget* viewport() const;

    /// Shows message `messageIndex` (0 = the first message bubble from the top, the progress
    /// bubble not counted): scrolls its bubble into the middle of the view (its top, when
    /// taller than the view) and highlights it for HIGHLIGHT_MS. A message whose bubble is not
    /// built yet is shown once the bubbles down to it are built, a frame's worth per event-loop
    /// turn; before the first show, after the first show. The latest call wins. An index beyond
    /// the last message does nothing.
    void scrollToMessage(int messageIndex);
    /// The bubble highlighted by scrollToMessage while the highlight lasts, or nullptr.
    QWidget* highlightedBubble() const { return overlay_ ? overlay_->parentWidget() : nullptr; }
    /// How long a bubble shown by scrollToMessage stays highlighted.
    static constexpr int HIGHLIGHT_MS = 1500;

    /// How long answer pieces are collected before they are shown.
    static constexpr int LIVE_BATCH_MS = 16;
    /// The most answer text shown in one batch; more waits for the next.
    static constexpr size_t LIVE_BATCH_MAX_BYTES = 16 * 1024;

  signals:
    /// The user clicked Stop on the progress bubble.
    void stopRequested();
    /// The scrolling area (the part that takes the keyboard focus) was just made.
    void areaBuilt(QWidget* area);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void ensureArea();
    std::optional<StoredMessage> takeNewestUnbuilt();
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
    QScrollArea* area_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    ProgressBubble* indicator_ = nullptr;
    QTimer* liveTimer_ = nullptr;  // made with the area, like the backfill timer
    std::string liveText_;         // pieces not shown yet
    bool liveAnswers_ = true;
    bool atBottom_ = true;
    bool shown_ = false;
    StoredReader readStored_;
    size_t storedLeft_ = 0;               // stored messages [0, storedLeft_) not built yet
    std::vector<StoredMessage> fetched_;  // read from the source, not built yet (oldest first)
    std::vector<StoredMessage> unbuilt_;  // added before the first show, not built yet
    QTimer* backfillTimer_ = nullptr;
    bool adjusting_ = false;            // the page itself moves the scroll bar
    QPointer<QWidget> firstBuilt_;      // the first batch of bubbles built
    int firstBuiltY_ = 0;               // its top when the scroll range last changed
    int pendingScroll_ = -1;            // scrollToMessage waiting for the show or for its bubble
    QPointer<QWidget> target_;          // kept in view until the user scrolls or the highlight ends
    QPointer<QWidget> overlay_;         // drawn over the highlighted bubble, its child
    QTimer* highlightTimer_ = nullptr;  // made with the area
};

}  // namespace quorvel::ui
