/*
 * Shows a reply that is still on its way: a spinner, a label and a Stop button on one line, with
 * streamed answer text above them once any arrives. Until text arrives, the bubble is sized to fit
 * the label and button. After that, it takes the width given by setTextWidth and grows with the
 * text. appendLiveText feeds a LiveAnswerDocument that writes into the hidden TextView, shows it
 * on the first chunk and re-runs applyWidth. Every size change ends in placeChildren, which
 * positions the children by hand.
 */
#include "ui/chat/ProgressBubble.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "ui/chat/BusySpinner.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/TextView.h"
#include "ui/render/text_document.h"
#include "ui/toolkit/controls.h"

namespace quorvel::ui {

namespace {

QFont smallFont() {
    return systemFont(12);
}

// The spinner line: spinner and label 16 px high, 12 px in from the edges; the Stop button
// 20 px high, 10 px from the bottom edge.
constexpr int LINE_HEIGHT = 20;
constexpr int LINE_BOTTOM = 10;
constexpr int LABEL_X = 34;
constexpr int LABEL_HEIGHT = 16;
constexpr int BUTTON_GAP = 8;

}  // namespace

ProgressBubble::ProgressBubble(std::string_view label, const ChatPalette& palette, QWidget* parent)
    : RoundedFrame(parent),
      live_(new TextView(this)),
      spinner_(new BusySpinner(palette.secondaryText, this)),
      label_(new QLabel(this)),
      stop_(new QPushButton(tr("Stop"), this)) {
    // Height-for-width makes layouts ask heightForWidth, whose answer depends on whether live text
    // exists yet.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // The text view stays hidden and textHeight stays 0 until the first non-empty chunk arrives.
    live_->hide();
    connect(live_, &TextView::heightChanged, this, [this] {
        updateGeometry();
        placeChildren();
    });

    label_->setTextFormat(Qt::PlainText);
    label_->setText(shown_text(label));
    label_->setFont(smallFont());
    applyPalette(palette);
    setAccessibleName(label_->text());
    live_->setAccessibleName(QStringLiteral("Quorvel"));

    stop_->setFont(smallFont());
    // Stop never takes the keyboard focus or acts as a default button, so Return keeps going to
    // whatever had focus.
    stop_->setAutoDefault(false);
    stop_->setFocusPolicy(Qt::NoFocus);
    // The button is its caption's advance plus 20 px; a 30 px caption gives 50 x 20.
    stop_->setFixedSize(stop_->fontMetrics().horizontalAdvance(stop_->text()) + 20, LINE_HEIGHT);
    connect(stop_, &QPushButton::clicked, this, &ProgressBubble::stopClicked);

    applyWidth();
}

ProgressBubble::~ProgressBubble() = default;

void ProgressBubble::applyPalette(const ChatPalette& palette) {
    setBackground(palette.other.background);
    setBorder(palette.other.borderWidth, palette.other.border);
    setTextColor(live_, palette.text);
    setTextColor(label_, palette.secondaryText);
    spinner_->setColour(palette.secondaryText);
}

QString ProgressBubble::label() const {
    return label_->text();
}

bool ProgressBubble::hasLiveText() const {
    return answer_ && !answer_->empty();
}

void ProgressBubble::setTextWidth(int width) {
    textWidth_ = width;
    applyWidth();
}

int ProgressBubble::textHeight() const {
    return hasLiveText() ? live_->heightForWidth(width() - 2 * BUBBLE_SIDE) : 0;
}

int ProgressBubble::heightForWidth(int) const {
    // With text, the height is, for example, 14 + 40 (text) + 4 + 20 + 10 = 88.
    if (!hasLiveText()) return PROGRESS_HEIGHT;
    return BUBBLE_TOP + textHeight() + NAME_GAP + LINE_HEIGHT + LINE_BOTTOM;
}

QSize ProgressBubble::sizeHint() const {
    return {width(), heightForWidth(width())};
}

void ProgressBubble::applyWidth() {
    int width = textWidth_;
    if (!hasLiveText()) {
        // Wide enough for a long label and the button; never below the design's 200 × 40.
        const int needed = LABEL_X + label_->fontMetrics().horizontalAdvance(label_->text()) +
                           BUTTON_GAP + stop_->width() + BUBBLE_SIDE;
        // For example, a 100 px label and a 50 px button need 34 + 100 + 8 + 50 + 12 = 204.
        width = std::max(PROGRESS_MIN_WIDTH, needed);
    }
    setFixedWidth(width);
    live_->document()->setTextWidth(width - 2 * BUBBLE_SIDE);
    updateGeometry();
    // The resize comes after the width is fixed, so the height is computed at the new width.
    resize(sizeHint());
    placeChildren();
}

void ProgressBubble::resizeEvent(QResizeEvent*) {
    placeChildren();
}

void ProgressBubble::placeChildren() {
    const int inner = width() - 2 * BUBBLE_SIDE;
    const int text = textHeight();
    live_->setGeometry(BUBBLE_SIDE, BUBBLE_TOP, inner, text);
    // Without text the line sits in the middle of the 40 px bubble: spinner at (12, 12).
    const int lineTop = hasLiveText() ? BUBBLE_TOP + text + NAME_GAP : LINE_BOTTOM;
    const int iconTop = lineTop + (LINE_HEIGHT - LABEL_HEIGHT) / 2;
    spinner_->move(BUBBLE_SIDE, iconTop);
    const int buttonX = width() - BUBBLE_SIDE - stop_->width();
    // Clamped at zero so that a long Stop caption in a narrow bubble never gives the label a
    // negative width.
    label_->setGeometry(LABEL_X, iconTop, std::max(0, buttonX - BUTTON_GAP - LABEL_X),
                        LABEL_HEIGHT);
    stop_->move(buttonX, lineTop);
}

void ProgressBubble::appendLiveText(std::string_view text) {
    if (text.empty()) return;
    // This is read before appending, because afterwards hasLiveText is already true.
    const bool first = !hasLiveText();
    if (!answer_) answer_ = std::make_unique<LiveAnswerDocument>(*live_->document());
    answer_->append(text);
    if (first) {
        // Switches from the label-fitted width to textWidth_ and lays the bubble out again with
        // the text's height.
        applyWidth();
        live_->show();
    }
}

}  // namespace quorvel::ui
