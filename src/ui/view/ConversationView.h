// One conversation's messages painted as bubbles in a single scrolling widget: only the messages
// in sight are laid out and painted, from layouts cached per width; the rest are measured a
// slice at a time while the window stays responsive. A selection runs across messages like in
// a text view, and the answer being received grows as the last row.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/chat/ChatPalette.h"
#include "ui/view/MessageRows.h"
#include "ui/view/click_target.h"
#include "ui/view/message_list.h"
#include "ui/view/page_geometry.h"
#include "ui/view/selection.h"

class QMenu;
class QPushButton;

namespace quorvel::ui {

class BusySpinner;

/// A conversation view. Message i is the i-th message from the top (the progress row not
/// counted); while an answer is received, row messageCount() is the progress row with its text.
///
/// Scrolling keeps what the user reads in place: the position is held as a message and an
/// offset into it, so heights changing above (messages measured, a resize) never move the text
/// in sight, and the view follows the bottom while it is there.
///
/// Example:
///   auto* view = new ConversationView(ChatPalette::current(), parent);
///   view->addMessage("You", "Hello", true);
///   view->showProgress("Thinking...");
///   view->appendLiveText("Hi! How can I");
class ConversationView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit ConversationView(const ChatPalette& palette, QWidget* parent = nullptr);
    ~ConversationView() override;

    // ---- What it shows (the page's operations).

    /// The first `count` messages are `source`'s; they are read when the view is first shown
    /// (off the UI thread when that means reading a file). Only before any other message.
    void setSource(size_t count, std::shared_ptr<MessageSource> source);
    /// Adds a message below the others (above the progress row). The user's text is shown as
    /// typed; any other text is formatted as an answer.
    void addMessage(std::string_view sender, std::string_view text, bool fromUser);
    /// Adds a failed turn's error reply below the others, in the error style. While it is the
    /// last message and no progress row is shown, its bubble carries a Retry button.
    void addErrorMessage(std::string_view text);
    /// Shows the progress row with this label and no answer text, replacing one shown.
    void showProgress(std::string_view label);
    /// Takes the progress row away, if shown.
    void removeProgress();
    /// Adds text to the answer in the progress row (ignored without one); shown at once.
    void appendLiveText(std::string_view text);
    /// Paints in `palette` from now on.
    void setChatPalette(const ChatPalette& palette);
    const ChatPalette& chatPalette() const { return palette_; }

    // ---- What a user sees, for tests, accessibility and the search.

    /// How many messages the view has (shown or scrolled out of sight).
    int messageCount() const { return static_cast<int>(list_.size()); }
    /// The sender's name on message `i`.
    QString messageSender(int i);
    /// Whether message `i` has the user's style.
    bool isFromUser(int i);
    /// Whether message `i` is an error reply (the error style).
    bool isError(int i);
    /// Message `i` as written (an answer's Markdown included).
    std::string messageSource(int i);
    /// Message `i` as shown, as plain text.
    QString messageText(int i);
    /// Where message `i`'s bubble, text and name line are now, in viewport coordinates (the
    /// message is laid out first, so the rectangles are exact; for a message long enough to
    /// be shown in pieces, only the pieces in sight are, the others' heights estimated).
    QRect messageRect(int i);
    QRect messageTextRect(int i);
    QRect messageNameRect(int i);

    bool hasProgress() const { return rows_.hasLive(); }
    QString progressLabel() const { return label_; }
    /// Whether the progress row shows answer text.
    bool hasLiveText() const { return rows_.liveHasText(); }
    /// The answer text in the progress row as shown (empty without).
    QString liveText();
    /// Where the progress row and its label are, in viewport coordinates (empty without).
    QRect progressRect();
    QRect progressLabelRect();
    BusySpinner* spinner() const { return spinner_; }
    QPushButton* stopButton() const { return stop_; }
    /// The Retry button on the last message when that is an error reply (hidden otherwise, and
    /// while out of sight).
    QPushButton* retryButton() const { return retry_; }
    /// The quiet hint shown on a page without messages; empty while it is not shown.
    QString shownHint() const;
    /// The hint's text.
    static QString hintText();

    // ---- Scrolling.

    /// Shows message `i`: its bubble in the middle of the view (its top, when taller than the
    /// view), outlined for HIGHLIGHT_MS. Messages not read or laid out yet are first; the
    /// latest call wins; an index past the last message does nothing.
    void scrollToMessage(int i);
    /// The message outlined by scrollToMessage while the outline lasts, or -1.
    int highlightedMessage() const { return highlighted_; }
    static constexpr int HIGHLIGHT_MS = 1500;
    /// How long a code block's Copy button says "Copied" after a click.
    static constexpr int COPIED_MS = 1500;
    /// Whether the view follows the bottom (it does until the user scrolls up).
    bool followsBottom() const { return atBottom_; }

    // ---- Selection.

    const Selection& selection() const { return selection_; }
    void setSelection(const Selection& selection);
    /// Whether a selection is made (it may hold no characters, as between two messages).
    bool hasSelectedText() const;
    /// The selected text as shown: plain text, messages separated by a blank line.
    QString selectedText();

    // ---- Hit testing.

    /// What lies under a point of the viewport.
    struct Hit {
        int row = -1;           ///< the message (or progress row) nearest, -1 without any
        TextPoint point;        ///< the text position nearest
        bool inBubble = false;  ///< the point is on the row's bubble
        bool onText = false;    ///< the point is on a line of text
        QString anchor;         ///< the link target under the point, if any
        ClickTarget target;     ///< what a click there does
    };
    Hit hitTest(const QPoint& point);

    // ---- The work done, for tests and benchmarks.

    /// Layouts made so far (a piece of a message formatted and laid out at one width).
    size_t layoutsMade() const { return rows_.layoutsMade(); }
    /// The most characters one layout held: the largest single step of layout work.
    size_t largestLayout() const { return rows_.largestLayout(); }
    /// Layouts cached now, and the cache's limits.
    size_t cachedLayouts() const { return rows_.cache().size(); }
    /// Those not used in the last two looks at what is in sight.
    size_t cachedLayoutsOutOfSight() const { return rows_.cache().sizeOutOfSight(); }
    const LayoutCache::Limits& cacheLimits() const { return rows_.cache().limits(); }
    /// Whether the stored messages are read and every height is measured at the current width.
    bool fullyMeasured() const { return list_.loaded() && rows_.fullyMeasured(); }
    /// Whether the stored messages have been read.
    bool isLoaded() const { return list_.loaded(); }

  public slots:
    /// Puts the selected text on the clipboard (nothing without a selection).
    void copy();
    /// Selects the whole conversation.
    void selectAll();

  signals:
    /// Stop was clicked on the progress row.
    void stopRequested();
    /// Retry was clicked on the last message, an error reply.
    void retryRequested();
    /// The context menu opened on message `row` (never the progress row) gets its items: a
    /// receiver connected directly may add its own to `menu` after the view's.
    void messageMenuRequested(QMenu* menu, int row);
    /// A link in a message was clicked.
    void linkActivated(const QString& href);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

    /// The clickable thing at `point` of piece `piece` of row `row` (text coordinates of the
    /// piece), given the text position and anchor there. Links today.
    virtual ClickTarget targetAt(int row, size_t piece, const QPointF& point,
                                 const QString& anchor);
    /// Acts on a clicked target.
    virtual void activate(const ClickTarget& target);
    /// Adds the items of the context menu opened on `hit` (its row a message or the progress
    /// row, or none).
    virtual void addMenuItems(QMenu& menu, const Hit& hit);

  private:
    // Geometry, in document coordinates (0 = the top of the first bubble's slot - TOP_GAP).
    int64_t rowTop(size_t row) const;
    int rowHeight(size_t row) const;
    int64_t documentHeight() const;
    size_t rowAtY(int64_t y) const;
    int bubbleLeft(size_t row) const;
    int bubbleWidth(size_t row) const;
    int progressWidth() const;
    int progressLineTop(const QRect& bubble) const;
    /// Messages, plus the progress row while it shows text: the rows that hold text.
    size_t textRowCount() const;
    QRect rowRect(size_t row) const;  // viewport coordinates
    QPoint textOrigin(size_t row) const;
    int scrollValue() const;

    // Keeping the text in place.
    void relayout();
    bool layOutVisible();
    /// Lays out the pieces of `row` in sight; returns whether its height changed.
    bool layOutInSight(size_t row);
    void applyScroll();
    void noteUserScroll();
    void placeProgressControls();
    void placeRetry();
    void append(std::string_view sender, std::string_view text, bool fromUser, bool error);
    void updateColumn();
    /// Reads the stored messages: on a worker unless `now` (or they are in memory already).
    void ensureLoaded(bool now);
    /// Whether there is a message `i` (the stored messages read first, at once).
    bool hasMessage(int i);
    void finishLoad();
    void announceChange();
    void startMeasuring();
    void measureSlice();
    void scrollToRow(size_t row);
    void centreAnchor();

    // Painting.
    void paintRow(QPainter& painter, size_t row, const QRect& clip);
    void paintText(QPainter& painter, size_t row, const QRect& clip);
    void paintProgressLine(QPainter& painter);
    void paintHint(QPainter& painter);

    // Selection.
    TextPoint pointIn(size_t row, const QPoint& viewportPoint, Hit* hit);
    QString rowText(size_t row, const Selection& selection);
    void setPrimarySelection();
    void autoScroll();
    void endHighlight();

    ChatPalette palette_;
    MessageList list_;
    MessageRows rows_;
    PageColumn column_;
    QFont nameFont_;
    QFont labelFont_;

    QString label_;
    BusySpinner* spinner_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* retry_ = nullptr;

    bool atBottom_ = true;
    struct Anchor {
        size_t row = 0;
        int64_t offset = 0;  // from the row's top to the top of the view
    } anchor_;
    bool adjusting_ = false;  // the view itself moves the scroll bar
    bool inRelayout_ = false;
    bool loading_ = false;
    int pendingScroll_ = -1;         // scrollToMessage waiting for the stored messages
    std::optional<size_t> centred_;  // kept in the middle until the user scrolls

    Selection selection_;
    bool selecting_ = false;
    QPoint pressPoint_;
    ClickTarget pressTarget_;
    QBasicTimer autoScroll_;
    QPoint lastMouse_;

    int highlighted_ = -1;
    QTimer highlightTimer_;
    CopyCodeTarget copied_;  // the code block whose Copy button says it was copied
    QTimer copiedTimer_;
    QTimer measureTimer_;
};

}  // namespace quorvel::ui
