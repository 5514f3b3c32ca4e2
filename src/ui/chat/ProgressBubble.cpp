#include "ui/chat/ProgressBubble.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/chat/BusySpinner.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/TextView.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {

namespace {

QFont smallFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    return font;
}

// The spinner line: 16 px high, 12 px in from the edges; the button takes 2 px more above and
// below, so the line's margins are 10.
constexpr int LINE_MARGIN = 10;

}  // namespace

ProgressBubble::ProgressBubble(std::string_view label, const ChatPalette& palette, QWidget* parent)
    : RoundedFrame(parent),
      layout_(new QVBoxLayout(this)),
      live_(new TextView(this)),
      spinner_(new BusySpinner(palette.secondaryText, this)),
      label_(new QLabel(this)),
      stop_(new QPushButton(tr("Stop"), this)) {
    setBackground(palette.other.background);
    setBorder(palette.other.borderWidth, palette.other.border);

    QPalette colours = live_->palette();
    colours.setColor(QPalette::WindowText, palette.text);
    live_->setPalette(colours);
    live_->hide();

    label_->setTextFormat(Qt::PlainText);
    label_->setText(shown_text(label));
    label_->setFont(smallFont());
    label_->setFixedHeight(16);
    colours = label_->palette();
    colours.setColor(QPalette::WindowText, palette.secondaryText);
    label_->setPalette(colours);

    stop_->setFont(smallFont());
    stop_->setAutoDefault(false);
    stop_->setFocusPolicy(Qt::NoFocus);
    stop_->setFixedSize(stop_->fontMetrics().horizontalAdvance(stop_->text()) + 20, 20);
    connect(stop_, &QPushButton::clicked, this, &ProgressBubble::stopClicked);

    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(spinner_);
    line->addWidget(label_);
    line->addStretch(1);
    line->addSpacing(2);
    line->addWidget(stop_);

    layout_->setContentsMargins(BUBBLE_SIDE, LINE_MARGIN, BUBBLE_SIDE, LINE_MARGIN);
    layout_->setSpacing(4);
    layout_->addWidget(live_);
    layout_->addLayout(line);
    applyWidth();
}

ProgressBubble::~ProgressBubble() = default;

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

void ProgressBubble::applyWidth() {
    if (hasLiveText()) {
        setFixedWidth(textWidth_);
        live_->document()->setTextWidth(textWidth_ - 2 * BUBBLE_SIDE);
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // Wide enough for a long label and the button; never below the design's 200 × 40.
        const int needed = BUBBLE_SIDE + spinner_->width() + 6 +
                           label_->fontMetrics().horizontalAdvance(label_->text()) + 8 +
                           stop_->width() + BUBBLE_SIDE;
        setFixedSize(std::max(PROGRESS_MIN_WIDTH, needed), PROGRESS_HEIGHT);
    }
}

void ProgressBubble::appendLiveText(std::string_view text) {
    if (text.empty()) return;
    const bool first = !hasLiveText();
    if (!answer_) answer_ = std::make_unique<LiveAnswerDocument>(*live_->document());
    if (first) {
        // Text goes where a message bubble's text goes: 14 px below the top edge.
        layout_->setContentsMargins(BUBBLE_SIDE, BUBBLE_TOP, BUBBLE_SIDE, LINE_MARGIN);
        live_->document()->setTextWidth(textWidth_ - 2 * BUBBLE_SIDE);
    }
    answer_->append(text);
    if (first) {
        live_->show();
        applyWidth();
    }
}

}  // namespace quorvel::ui
