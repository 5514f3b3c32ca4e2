// The progress bubble at the bottom of a page while an answer is on its way: a spinner, a
// label ("Thinking...", "Executing tools..."), a Stop button, and the answer's text so far.
#pragma once

#include <memory>
#include <string_view>

#include "ui/chat/ChatPalette.h"
#include "ui/toolkit/RoundedFrame.h"

class QLabel;
class QPushButton;

namespace quorvel::ui {

class BusySpinner;
class LiveAnswerDocument;
class TextView;

/// A progress bubble. Without text it is small (at least 200 × 40); once answer text arrives it
/// shows the text formatted above the spinner line and grows with it.
class ProgressBubble : public RoundedFrame {
    Q_OBJECT
  public:
    ProgressBubble(std::string_view label, const ChatPalette& palette, QWidget* parent = nullptr);
    ~ProgressBubble() override;

    /// Paints the bubble in the colours of `palette` (its other style).
    void applyPalette(const ChatPalette& palette);

    /// Adds answer text; the formatted text so far is shown at once.
    void appendLiveText(std::string_view text);
    /// Whether answer text is shown.
    bool hasLiveText() const;
    /// Sets the width used while answer text is shown (the width of a message bubble).
    void setTextWidth(int width);

    /// The label's text.
    QString label() const;
    BusySpinner* spinner() const { return spinner_; }
    QPushButton* stopButton() const { return stop_; }
    /// The answer text so far (hidden until some arrives).
    TextView* liveView() const { return live_; }

    /// The bubble's height at its own width, whatever width a layout offers.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  signals:
    /// The Stop button was clicked.
    void stopClicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyWidth();
    void placeChildren();
    int textHeight() const;

    TextView* live_;
    BusySpinner* spinner_;
    QLabel* label_;
    QPushButton* stop_;
    std::unique_ptr<LiveAnswerDocument> answer_;
    int textWidth_ = 0;
};

/// The size of a progress bubble without answer text.
inline constexpr int PROGRESS_MIN_WIDTH = 200;
inline constexpr int PROGRESS_HEIGHT = 40;

}  // namespace quorvel::ui
