#include "ui/view/ConversationView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimerEvent>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "ui/bridge/run_on_worker.h"
#include "ui/chat/BusySpinner.h"
#include "ui/render/text_document.h"
#include "ui/toolkit/controls.h"
#include "ui/view/ViewAccessible.h"

namespace quorvel::ui {

namespace {

// The page: 10 px above the first bubble, 8 between bubbles, 88 below the last.
constexpr int TOP_GAP = 10;
constexpr int SPACING = 8;
constexpr int BOTTOM_GAP = 88;
// A message bubble: 12 px margins at the sides, 14 above the text, then 4 to the name line
// (14 high) and 12 below it.
constexpr int BUBBLE_SIDE = 12;
constexpr int BUBBLE_TOP = 14;
constexpr int NAME_GAP = 4;
constexpr int NAME_HEIGHT = 14;
constexpr int BUBBLE_BOTTOM = 12;
constexpr int CHROME = BUBBLE_TOP + NAME_GAP + NAME_HEIGHT + BUBBLE_BOTTOM;
constexpr qreal RADIUS = 16;
// The progress row: 200 x 40 without text; its line (spinner, label, Stop) 20 px high, 10 px
// above the bubble's bottom edge; the label 34 px in, 16 high.
constexpr int PROGRESS_MIN_WIDTH = 200;
constexpr int PROGRESS_HEIGHT = 40;
constexpr int LINE_HEIGHT = 20;
constexpr int LINE_BOTTOM = 10;
constexpr int LABEL_X = 34;
constexpr int LABEL_HEIGHT = 16;
constexpr int BUTTON_GAP = 8;
// A comfortable line: about this many characters of the body font.
constexpr int READABLE_CHARACTERS = 90;
// Measuring messages out of sight: at most this long per event-loop turn.
constexpr auto MEASURE_BUDGET = std::chrono::milliseconds(8);
// The layouts kept out of sight, beyond those of the last two looks at what is in sight: about
// a screen's worth of text (a layout weighs about nine times its text, and they are quick to
// make again).
constexpr LayoutCache::Limits CACHE_LIMITS{32, size_t{4} << 10};

QFont bodyFont() {
    return TextFormats::standard().plain.font();
}

// The average advance of a character of running text in `font`.
double averageCharWidth(const QFont& font) {
    static const QString sample =
        QStringLiteral("The quick brown fox jumps over the lazy dog, then rests a while.");
    return QFontMetricsF(font).horizontalAdvance(sample) / sample.size();
}

void paintBubble(QPainter& painter, const QRect& rect, const BubbleStyle& style,
                 const QRect& clip) {
    // The border is drawn inside the bubble: its middle runs half a width in from the edge, and
    // nothing of it (not even its smoothing) falls outside.
    const qreal inset = style.borderWidth / 2;
    // A bubble far taller than the view (a long answer) is drawn as far as it shows: its
    // corners out of sight, a path the size of the view costs the same at any height.
    const int margin = static_cast<int>(RADIUS + style.borderWidth) + 2;
    QRect drawn = rect;
    drawn.setTop(std::max(rect.top(), clip.top() - margin));
    drawn.setBottom(std::min(rect.bottom(), clip.bottom() + margin));
    if (drawn.isEmpty()) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(drawn).adjusted(inset, inset, -inset, -inset), RADIUS, RADIUS);
    painter.save();
    painter.setClipRect(drawn, Qt::IntersectClip);
    painter.fillPath(path, style.background);
    if (style.borderWidth > 0) painter.strokePath(path, QPen(style.border, style.borderWidth));
    painter.restore();
}

int64_t clampToInt(int64_t v) {
    return std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max());
}

}  // namespace

ConversationView::ConversationView(const ChatPalette& palette, QWidget* parent)
    : QAbstractScrollArea(parent),
      palette_(palette),
      rows_(list_, CHROME + SPACING, CACHE_LIMITS),
      nameFont_(systemFont(11, true)),
      labelFont_(systemFont(12)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Before anything asks for the view's interface (naming it does, once a screen reader
    // listens), so the first one made is the view's own.
    installViewAccessibility();
    setAccessibleName(QStringLiteral("Messages"));
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(20);

    spinner_ = new BusySpinner(palette_.secondaryText, viewport());
    spinner_->hide();
    stop_ = new QPushButton(tr("Stop"), viewport());
    stop_->setFont(labelFont_);
    stop_->setAutoDefault(false);
    stop_->setFocusPolicy(Qt::NoFocus);
    stop_->setFixedSize(stop_->fontMetrics().horizontalAdvance(stop_->text()) + 20, LINE_HEIGHT);
    stop_->hide();
    connect(stop_, &QPushButton::clicked, this, &ConversationView::stopRequested);
    retry_ = new QPushButton(tr("Retry"), viewport());
    retry_->setFont(labelFont_);
    retry_->setAutoDefault(false);
    retry_->setFocusPolicy(Qt::NoFocus);  // the message's menu and Ctrl+R are the keyboard's way
    retry_->setFixedSize(retry_->fontMetrics().horizontalAdvance(retry_->text()) + 20, LINE_HEIGHT);
    retry_->hide();
    connect(retry_, &QPushButton::clicked, this, &ConversationView::retryRequested);

    // Code colours arrive from a worker a moment after a layout is made.
    rows_.setRepaint([this] { viewport()->update(); });
    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(COPIED_MS);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        copied_ = {};
        viewport()->update();
    });
    highlightTimer_.setSingleShot(true);
    highlightTimer_.setInterval(HIGHLIGHT_MS);
    connect(&highlightTimer_, &QTimer::timeout, this, &ConversationView::endHighlight);
    measureTimer_.setSingleShot(true);
    measureTimer_.setInterval(0);
    connect(&measureTimer_, &QTimer::timeout, this, &ConversationView::measureSlice);
    updateColumn();
}

ConversationView::~ConversationView() = default;

// ---- Content.

void ConversationView::setSource(size_t count, std::shared_ptr<MessageSource> source) {
    if (list_.size() > 0 || hasProgress()) return;
    list_.set_source(count, std::move(source));
    rows_.sync();
    // A shown view reads them now; otherwise when first shown.
    if (isVisible()) ensureLoaded(false);
}

void ConversationView::addMessage(std::string_view sender, std::string_view text, bool fromUser) {
    append(sender, text, fromUser, false);
}

void ConversationView::addErrorMessage(std::string_view text) {
    append(ERROR_SENDER, text, false, true);
}

void ConversationView::append(std::string_view sender, std::string_view text, bool fromUser,
                              bool error) {
    const size_t row = list_.size();
    list_.add(sender, text, fromUser, error);
    rows_.sync();
    // The progress row moves down one: a selection in it moves along.
    for (TextPoint* p : {&selection_.anchor, &selection_.head})
        if (p->message >= row) ++p->message;
    if (anchor_.row >= row && !atBottom_) ++anchor_.row;
    relayout();
    announceChange();
}

void ConversationView::showProgress(std::string_view label) {
    removeProgress();
    label_ = shown_text(label);
    rows_.startLive();
    spinner_->setColour(palette_.secondaryText);
    relayout();
}

void ConversationView::removeProgress() {
    if (!hasProgress()) return;
    const auto liveRow = static_cast<uint32_t>(list_.size());
    if (selection_.touches(liveRow)) selection_ = {};
    rows_.endLive();
    // Hidden, not deleted: this may run inside the Stop button's own click.
    stop_->hide();
    spinner_->hide();
    relayout();
}

void ConversationView::appendLiveText(std::string_view text) {
    if (!hasProgress() || text.empty()) return;
    rows_.appendLive(text);
    relayout();
}

void ConversationView::setChatPalette(const ChatPalette& palette) {
    palette_ = palette;
    spinner_->setColour(palette_.secondaryText);
    rows_.dropLayouts();
    viewport()->update();
}

// ---- Geometry.

void ConversationView::updateColumn() {
    const double charWidth = averageCharWidth(bodyFont());
    const int cap = static_cast<int>(std::ceil(READABLE_CHARACTERS * charWidth)) + 2 * BUBBLE_SIDE;
    column_ = page_column(width(), cap);
    rows_.setTextWidth(column_.bubble - 2 * BUBBLE_SIDE,
                       static_cast<int>(std::ceil(QFontMetricsF(bodyFont()).lineSpacing())),
                       charWidth);
}

int64_t ConversationView::rowTop(size_t row) const {
    return TOP_GAP + rows_.slotTop(std::min(row, rows_.messageCount()));
}

int ConversationView::rowHeight(size_t row) const {
    if (row < rows_.messageCount()) return rows_.textHeight(row) + CHROME;
    if (!rows_.liveHasText()) return PROGRESS_HEIGHT;
    return BUBBLE_TOP + rows_.textHeight(row) + NAME_GAP + LINE_HEIGHT + LINE_BOTTOM;
}

int64_t ConversationView::documentHeight() const {
    const size_t rows = rows_.rowCount();
    if (rows == 0) return 0;
    return rowTop(rows - 1) + rowHeight(rows - 1) + BOTTOM_GAP;
}

size_t ConversationView::rowAtY(int64_t y) const {
    const size_t messages = rows_.messageCount();
    if (hasProgress() && (messages == 0 || y >= rowTop(messages))) return messages;
    return rows_.messageAt(y - TOP_GAP);
}

int ConversationView::bubbleWidth(size_t row) const {
    if (row < rows_.messageCount() || rows_.liveHasText()) return column_.bubble;
    return progressWidth();
}

int ConversationView::progressWidth() const {
    // Wide enough for a long label and the button; never below the design's 200 x 40.
    const int needed = LABEL_X + QFontMetrics(labelFont_).horizontalAdvance(label_) + BUTTON_GAP +
                       stop_->width() + BUBBLE_SIDE;
    return std::max(PROGRESS_MIN_WIDTH, needed);
}

int ConversationView::bubbleLeft(size_t row) const {
    if (row < rows_.messageCount() && list_.from_user(row)) return column_.userLeft();
    return column_.otherLeft;
}

size_t ConversationView::textRowCount() const {
    return rows_.messageCount() + (rows_.liveHasText() ? 1 : 0);
}

int ConversationView::scrollValue() const {
    return verticalScrollBar()->value();
}

QRect ConversationView::rowRect(size_t row) const {
    return QRect(bubbleLeft(row), static_cast<int>(rowTop(row) - scrollValue()), bubbleWidth(row),
                 rowHeight(row));
}

QPoint ConversationView::textOrigin(size_t row) const {
    const QRect r = rowRect(row);
    return {r.left() + BUBBLE_SIDE, r.top() + BUBBLE_TOP};
}

// ---- Keeping the text in place.

void ConversationView::relayout() {
    if (inRelayout_) return;
    inRelayout_ = true;
    rows_.newSight();
    // Laying out what comes into sight can change heights and so what is in sight; a few
    // rounds settle it.
    for (int round = 0; round < 8; ++round) {
        if (centred_) centreAnchor();
        applyScroll();
        if (!layOutVisible()) break;
    }
    placeProgressControls();
    placeRetry();
    viewport()->update();
    // Heights to measure (a new message, a new width), or a long text that came into sight and
    // started to be cut.
    startMeasuring();
    inRelayout_ = false;
}

bool ConversationView::layOutVisible() {
    if (!list_.loaded()) return false;
    const size_t rows = rows_.rowCount();
    if (rows == 0) return false;
    const int64_t top = scrollValue();
    const int64_t bottom = top + viewport()->height();
    bool changed = false;
    for (size_t row = rowAtY(top); row < rows && rowTop(row) < bottom; ++row) {
        if (row == rows_.messageCount() && !rows_.liveHasText()) break;
        changed |= layOutInSight(row);
    }
    return changed;
}

bool ConversationView::layOutInSight(size_t row) {
    // The pieces that meet the view (a text of one piece: all of it).
    const int64_t textTop = rowTop(row) + BUBBLE_TOP - scrollValue();
    const int from = static_cast<int>(std::clamp<int64_t>(-textTop, 0, INT32_MAX));
    const int to =
        static_cast<int>(std::clamp<int64_t>(viewport()->height() - textTop, 0, INT32_MAX));
    return rows_.layOutRange(row, from, to);
}

void ConversationView::applyScroll() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    const int maximum = static_cast<int>(clampToInt(documentHeight() - page));
    adjusting_ = true;
    bar->setRange(0, maximum);
    bar->setPageStep(page);
    if (atBottom_) {
        bar->setValue(maximum);
    } else {
        const int64_t wanted = rowTop(anchor_.row) + anchor_.offset;
        bar->setValue(static_cast<int>(std::clamp<int64_t>(wanted, 0, maximum)));
    }
    adjusting_ = false;
}

void ConversationView::noteUserScroll() {
    centred_.reset();  // the user takes over from a message shown by scrollToMessage
    QScrollBar* bar = verticalScrollBar();
    atBottom_ = bar->value() >= bar->maximum();
    if (rows_.rowCount() == 0) {
        anchor_ = {};
        return;
    }
    const size_t row = rowAtY(bar->value());
    anchor_ = {row, bar->value() - rowTop(row)};
}

void ConversationView::scrollContentsBy(int, int) {
    if (adjusting_) return;
    noteUserScroll();
    relayout();
}

int ConversationView::progressLineTop(const QRect& bubble) const {
    // Below the answer text while there is some; else the bubble's only line.
    return rows_.liveHasText() ? bubble.bottom() + 1 - LINE_BOTTOM - LINE_HEIGHT
                               : bubble.top() + LINE_BOTTOM;
}

void ConversationView::placeProgressControls() {
    if (!hasProgress()) return;
    const QRect bubble = rowRect(rows_.messageCount());
    const int lineTop = progressLineTop(bubble);
    const int iconTop = lineTop + (LINE_HEIGHT - LABEL_HEIGHT) / 2;
    spinner_->move(bubble.left() + BUBBLE_SIDE, iconTop);
    stop_->move(bubble.right() + 1 - BUBBLE_SIDE - stop_->width(), lineTop);
    // Out of sight, they stop (the spinner's timer with it).
    const bool seen = bubble.intersects(viewport()->rect());
    spinner_->setVisible(seen);
    stop_->setVisible(seen);
}

void ConversationView::placeRetry() {
    const size_t count = rows_.messageCount();
    const bool offered = !hasProgress() && list_.loaded() && count > 0 && list_.is_error(count - 1);
    if (!offered) {
        retry_->hide();
        return;
    }
    // At the right end of the name line, centred on it.
    const QRect name = messageNameRect(static_cast<int>(count - 1));
    retry_->move(name.right() + 1 - retry_->width(), name.center().y() + 1 - retry_->height() / 2);
    retry_->setVisible(name.intersects(viewport()->rect()));
}

void ConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateColumn();
    relayout();
}

void ConversationView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    ensureLoaded(false);
}

void ConversationView::ensureLoaded(bool now) {
    if (list_.loaded()) return;
    if (now || list_.source_ready()) return finishLoad();
    if (loading_) return;
    // Reading the conversation's file waits for the disk: done on a worker, shown when read.
    loading_ = true;
    runOnWorker(
        this, [source = list_.source()] { source->prepare(); },
        [this] {
            loading_ = false;
            if (!list_.loaded()) finishLoad();
        });
}

void ConversationView::finishLoad() {
    list_.load();
    rows_.sync();
    relayout();
    if (pendingScroll_ >= 0) scrollToMessage(std::exchange(pendingScroll_, -1));
    announceChange();
}

void ConversationView::announceChange() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void ConversationView::startMeasuring() {
    if (list_.loaded() && !rows_.fullyMeasured() && !measureTimer_.isActive())
        measureTimer_.start();
}

void ConversationView::measureSlice() {
    const auto deadline = std::chrono::steady_clock::now() + MEASURE_BUDGET;
    // Texts of many megabytes are cut into pieces first: what they show in sight waits on it.
    if (rows_.splitSome(deadline)) {
        relayout();
        if (std::chrono::steady_clock::now() >= deadline) {
            measureTimer_.start();
            return;
        }
    }
    bool changed = false;
    const bool more = rows_.measureSome(deadline, [&](size_t, int) { changed = true; });
    // The text in sight stays where it is: only the scroll bar learns the new heights.
    if (changed) applyScroll();
    if (more) measureTimer_.start();
}

// ---- Painting.

void ConversationView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect clip = event->rect();
    painter.fillRect(clip, palette_.page);
    if (!list_.loaded()) return;
    const size_t rows = rows_.rowCount();
    if (rows == 0) return paintHint(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    const int64_t top = scrollValue() + clip.top();
    const int64_t bottom = scrollValue() + clip.bottom() + 1;
    for (size_t row = rowAtY(top); row < rows && rowTop(row) < bottom; ++row)
        paintRow(painter, row, clip);
    if (highlighted_ >= 0 && static_cast<size_t>(highlighted_) < rows_.messageCount()) {
        const QRect r = rowRect(static_cast<size_t>(highlighted_));
        QColor colour = palette().color(QPalette::Highlight);
        painter.setPen(QPen(colour, 2));
        colour.setAlphaF(0.18f);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), RADIUS, RADIUS);
    }
}

void ConversationView::paintRow(QPainter& painter, size_t row, const QRect& clip) {
    const bool message = row < rows_.messageCount();
    const QRect bubble = rowRect(row);
    const bool user = message && list_.from_user(row);
    const bool error = message && list_.is_error(row);
    paintBubble(painter, bubble,
                user    ? palette_.user
                : error ? palette_.error
                        : palette_.other,
                clip);
    if (message || rows_.liveHasText()) paintText(painter, row, clip);
    if (message) {
        painter.setFont(nameFont_);
        painter.setPen(palette_.secondaryText);
        painter.drawText(messageNameRect(static_cast<int>(row)),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         shown_text(list_.sender(row)));
    } else {
        paintProgressLine(painter);
    }
}

void ConversationView::paintText(QPainter& painter, size_t row, const QRect& clip) {
    const QPoint origin = textOrigin(row);
    const int from = std::max(0, clip.top() - origin.y());
    const int to = clip.bottom() + 1 - origin.y();
    const size_t pieces = rows_.pieceCount(row);
    const int heightBefore = rows_.textHeight(row);
    for (size_t piece = rows_.pieceAt(row, from); piece < pieces; ++piece) {
        const int pieceTop = rows_.pieceTop(row, piece);
        if (piece > 0 && pieceTop >= to) break;
        const MessageLayout& layout = rows_.layout(row, piece);
        painter.save();
        painter.translate(origin.x(), origin.y() + pieceTop);
        const QRectF inText = QRectF(clip).translated(-origin.x(), -origin.y() - pieceTop);
        const bool copiedHere = copied_.row == static_cast<int>(row) && copied_.piece == piece;
        layout.paint(painter, inText, palette_.text, palette(),
                     selection_.range(static_cast<uint32_t>(row), static_cast<uint32_t>(piece)),
                     copiedHere ? copied_.frame : -1);
        painter.restore();
    }
    // Laid out only now (evicted meanwhile, or a piece out of turn): place everything again.
    if (rows_.textHeight(row) != heightBefore)
        QMetaObject::invokeMethod(this, &ConversationView::relayout, Qt::QueuedConnection);
}

void ConversationView::paintProgressLine(QPainter& painter) {
    painter.setFont(labelFont_);
    painter.setPen(palette_.secondaryText);
    painter.drawText(progressLabelRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     label_);
}

QString ConversationView::hintText() {
    return tr("Ask anything. Return sends.");
}

QString ConversationView::shownHint() const {
    const bool empty = list_.loaded() && list_.size() == 0 && !hasProgress();
    return empty ? hintText() : QString();
}

void ConversationView::paintHint(QPainter& painter) {
    painter.setFont(systemFont(13));
    painter.setPen(palette_.secondaryText);
    painter.drawText(viewport()->rect().adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap,
                     hintText());
}

// ---- Queries.

bool ConversationView::hasMessage(int i) {
    ensureLoaded(true);
    return i >= 0 && i < messageCount();
}

QString ConversationView::messageSender(int i) {
    if (!hasMessage(i)) return {};
    return shown_text(list_.sender(static_cast<size_t>(i)));
}

bool ConversationView::isFromUser(int i) {
    return hasMessage(i) && list_.from_user(static_cast<size_t>(i));
}

bool ConversationView::isError(int i) {
    return hasMessage(i) && list_.is_error(static_cast<size_t>(i));
}

std::string ConversationView::messageSource(int i) {
    if (!hasMessage(i)) return {};
    return list_.text(static_cast<size_t>(i));
}

QString ConversationView::messageText(int i) {
    if (!hasMessage(i)) return {};
    return rowText(static_cast<size_t>(i), Selection::whole(static_cast<uint32_t>(i)));
}

QString ConversationView::liveText() {
    if (!rows_.liveHasText()) return {};
    const auto row = static_cast<uint32_t>(list_.size());
    return rowText(row, Selection::whole(row));
}

QRect ConversationView::messageRect(int i) {
    if (!hasMessage(i)) return {};
    // The message is laid out first (the view keeps its place): all of it when it has one
    // piece, else the pieces in sight.
    const auto row = static_cast<size_t>(i);
    if (layOutInSight(row)) relayout();
    return rowRect(row);
}

QRect ConversationView::messageTextRect(int i) {
    const QRect bubble = messageRect(i);
    if (bubble.isNull()) return {};
    return QRect(bubble.left() + BUBBLE_SIDE, bubble.top() + BUBBLE_TOP,
                 bubble.width() - 2 * BUBBLE_SIDE, rows_.textHeight(static_cast<size_t>(i)));
}

QRect ConversationView::messageNameRect(int i) {
    if (i < 0 || i >= messageCount()) return {};
    const QRect bubble = rowRect(static_cast<size_t>(i));
    return QRect(bubble.left() + BUBBLE_SIDE, bubble.bottom() + 1 - BUBBLE_BOTTOM - NAME_HEIGHT,
                 bubble.width() - 2 * BUBBLE_SIDE, NAME_HEIGHT);
}

QRect ConversationView::progressRect() {
    if (!hasProgress()) return {};
    return rowRect(rows_.messageCount());
}

QRect ConversationView::progressLabelRect() {
    if (!hasProgress()) return {};
    const QRect bubble = rowRect(rows_.messageCount());
    const int lineTop = progressLineTop(bubble);
    const int left = bubble.left() + LABEL_X;
    const int right = bubble.right() + 1 - BUBBLE_SIDE - stop_->width() - BUTTON_GAP;
    return QRect(left, lineTop + (LINE_HEIGHT - LABEL_HEIGHT) / 2, std::max(0, right - left),
                 LABEL_HEIGHT);
}

// ---- Scrolling to a message.

void ConversationView::scrollToMessage(int i) {
    if (i < 0) return;
    if (!list_.loaded()) {
        pendingScroll_ = i;
        ensureLoaded(false);
        return;
    }
    if (i >= messageCount()) return;
    scrollToRow(static_cast<size_t>(i));
    endHighlight();
    highlighted_ = i;
    highlightTimer_.start();
    viewport()->update();
}

void ConversationView::scrollToRow(size_t row) {
    atBottom_ = false;
    centred_ = row;
    relayout();
}

void ConversationView::centreAnchor() {
    // The message laid out first (as much of it as fills the view), so its height is known;
    // then the view placed once. Later changes above it move nothing: it is the anchor.
    const size_t row = *centred_;
    const int room = viewport()->height();
    rows_.layOutRange(row, 0, room);
    const int height = rowHeight(row);
    anchor_ = {row, height >= room ? -TOP_GAP : -int64_t{room - height} / 2};
}

void ConversationView::endHighlight() {
    highlightTimer_.stop();
    if (highlighted_ < 0) return;
    highlighted_ = -1;
    viewport()->update();
}

// ---- Hit testing and selection.

ConversationView::Hit ConversationView::hitTest(const QPoint& point) {
    Hit hit;
    if (!list_.loaded()) return hit;
    const size_t rows = textRowCount();
    if (rows == 0) return hit;
    const int64_t y = scrollValue() + point.y();
    size_t row = rowAtY(y);
    if (row >= rows) row = rows - 1;  // the progress row without text: after the last message
    hit.row = static_cast<int>(row);
    hit.point = pointIn(row, point, &hit);
    return hit;
}

TextPoint ConversationView::pointIn(size_t row, const QPoint& viewportPoint, Hit* hit) {
    const auto message = static_cast<uint32_t>(row);
    const QRect bubble = rowRect(row);
    const QPoint origin = textOrigin(row);
    const int textHeight = rows_.textHeight(row);
    if (hit) hit->inBubble = bubble.contains(viewportPoint);
    const int y = viewportPoint.y() - origin.y();
    if (y < 0) return TextPoint::start(message);
    if (y >= textHeight) return TextPoint::end(message);
    const size_t piece = rows_.pieceAt(row, y);
    const int pieceTop = rows_.pieceTop(row, piece);
    const MessageLayout& layout = rows_.layout(row, piece);
    const QPointF local(viewportPoint.x() - origin.x(), y - pieceTop);
    const TextPoint point{message, static_cast<uint32_t>(piece), layout.positionAt(local)};
    if (hit) {
        hit->onText = layout.isOnText(local);
        hit->anchor = hit->onText ? layout.anchorAt(local) : QString();
        hit->target = targetAt(static_cast<int>(row), piece, local, hit->anchor);
    }
    return point;
}

ClickTarget ConversationView::targetAt(int row, size_t piece, const QPointF& point,
                                       const QString& anchor) {
    // Only web and mail addresses open; any other link is shown (its address on hover) but
    // takes no click.
    if (!anchor.isEmpty() && opensLink(anchor)) return LinkTarget{anchor};
    if (const int frame = rows_.layout(static_cast<size_t>(row), piece).copyButtonAt(point);
        frame >= 0)
        return CopyCodeTarget{row, piece, frame};
    return NoTarget{};
}

void ConversationView::activate(const ClickTarget& target) {
    if (const auto* link = std::get_if<LinkTarget>(&target)) emit linkActivated(link->href);
    if (const auto* copy = std::get_if<CopyCodeTarget>(&target)) {
        const auto row = static_cast<size_t>(copy->row);
        if (row >= rows_.rowCount() || copy->piece >= rows_.pieceCount(row)) return;
        QApplication::clipboard()->setText(rows_.layout(row, copy->piece).codeAt(copy->frame));
        copied_ = *copy;
        copiedTimer_.start();
        viewport()->update();
    }
}

void ConversationView::setSelection(const Selection& selection) {
    selection_ = selection;
    viewport()->update();
}

QString ConversationView::rowText(size_t row, const Selection& selection) {
    const auto message = static_cast<uint32_t>(row);
    if (selection.touches(message) && !rows_.isLive(row)) rows_.finishSplit(row);
    QStringList parts;
    const size_t pieces = rows_.pieceCount(row);
    for (size_t piece = 0; piece < pieces; ++piece) {
        const auto range = selection.range(message, static_cast<uint32_t>(piece));
        if (!range) continue;
        parts << rows_.pieceText(row, piece, range->from, range->to);
    }
    return parts.join(QLatin1Char('\n'));
}

bool ConversationView::hasSelectedText() const {
    return !selection_.empty();
}

QString ConversationView::selectedText() {
    if (selection_.empty() || !list_.loaded()) return {};
    const size_t rows = textRowCount();
    QStringList messages;
    const size_t last = std::min<size_t>(selection_.last().message, rows - 1);
    for (size_t row = selection_.first().message; row <= last; ++row) {
        const QString text = rowText(row, selection_);
        if (!text.isEmpty()) messages << text;
    }
    return messages.join(QStringLiteral("\n\n"));
}

void ConversationView::copy() {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void ConversationView::selectAll() {
    ensureLoaded(true);
    const size_t rows = textRowCount();
    if (rows == 0) return;
    setSelection({TextPoint::start(0), TextPoint::end(static_cast<uint32_t>(rows - 1))});
}

void ConversationView::setPrimarySelection() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QString text = selectedText();
    if (!text.isEmpty()) clipboard->setText(text, QClipboard::Selection);
}

// ---- Mouse and keys.

void ConversationView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const Hit hit = hitTest(at);
    pressPoint_ = at;
    pressTarget_ = hit.target;
    if (hit.row < 0) {
        setSelection({});
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier)
        setSelection({selection_.anchor, hit.point});
    else
        setSelection(Selection::at(hit.point));
    selecting_ = true;
}

void ConversationView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    lastMouse_ = at;
    if (selecting_ && (event->buttons() & Qt::LeftButton)) {
        const Hit hit = hitTest(at);
        if (hit.row >= 0) setSelection({selection_.anchor, hit.point});
        // Held above or below the view: it scrolls on by itself.
        if (at.y() < 0 || at.y() >= viewport()->height()) {
            if (!autoScroll_.isActive()) autoScroll_.start(30, this);
        } else {
            autoScroll_.stop();
        }
        return;
    }
    const Hit hit = hitTest(at);
    if (!std::holds_alternative<NoTarget>(hit.target))
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(hit.onText ? Qt::IBeamCursor : Qt::ArrowCursor);
    // A link's address shows on hover, also one that does not open.
    if (!hit.anchor.isEmpty())
        QToolTip::showText(event->globalPosition().toPoint(), hit.anchor, viewport());
    else
        QToolTip::hideText();
}

void ConversationView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != autoScroll_.timerId()) return QAbstractScrollArea::timerEvent(event);
    autoScroll();
}

void ConversationView::autoScroll() {
    if (!selecting_) return autoScroll_.stop();
    const int height = viewport()->height();
    const int beyond = lastMouse_.y() < 0 ? lastMouse_.y() : lastMouse_.y() - height + 1;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + std::clamp(beyond, -height, height));
    const QPoint inside(lastMouse_.x(), std::clamp(lastMouse_.y(), 0, height - 1));
    const Hit hit = hitTest(inside);
    if (hit.row >= 0) setSelection({selection_.anchor, hit.point});
}

void ConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    autoScroll_.stop();
    const QPoint at = event->position().toPoint();
    // A click, not a drag, on the same target it went down on acts on it.
    const bool click = (at - pressPoint_).manhattanLength() < QApplication::startDragDistance();
    if (click && !std::holds_alternative<NoTarget>(pressTarget_) &&
        hitTest(at).target == pressTarget_) {
        setSelection(Selection::at(selection_.head));
        activate(pressTarget_);
        return;
    }
    if (!selection_.empty()) setPrimarySelection();
}

void ConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    const Hit hit = hitTest(event->position().toPoint());
    if (hit.row < 0 || !hit.onText) return;
    const TextPoint& p = hit.point;
    const auto [from, to] = rows_.layout(p.message, p.piece).wordAt(p.offset);
    setSelection({{p.message, p.piece, from}, {p.message, p.piece, to}});
    setPrimarySelection();
}

bool ConversationView::event(QEvent* event) {
    // Copy and Select All belong to the view while it has the focus, before any window
    // shortcut takes the keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ConversationView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event->key() == Qt::Key_Home) {
        bar->setValue(0);
    } else if (event->key() == Qt::Key_End) {
        bar->setValue(bar->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The message the selection ends in, when in sight; else the middle of the view.
        at = viewport()->rect().center();
        if (!selection_.empty() && selection_.head.message < rows_.rowCount()) {
            const QRect r = rowRect(selection_.head.message);
            if (r.intersects(viewport()->rect())) at = r.intersected(viewport()->rect()).center();
        }
    }
    // A mouse's menu comes through the viewport, in its coordinates.
    Hit hit = hitTest(at);
    if (!hit.inBubble) hit.row = -1;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addMenuItems(*menu, hit);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(viewport()->mapToGlobal(at));
}

void ConversationView::addMenuItems(QMenu& menu, const Hit& hit) {
    if (hit.row >= 0) {
        const auto row = static_cast<size_t>(hit.row);
        const bool live = row >= rows_.messageCount();
        menu.addAction(tr("Copy"), this, [this, row, live] {
            QApplication::clipboard()->setText(
                shown_text(live ? rows_.liveSource() : list_.text(row)));
        });
        menu.addAction(tr("Copy as Plain Text"), this, [this, row] {
            QApplication::clipboard()->setText(
                rowText(row, Selection::whole(static_cast<uint32_t>(row))));
        });
        if (!live) emit messageMenuRequested(&menu, hit.row);
        menu.addSeparator();
    }
    if (!hit.anchor.isEmpty()) {
        menu.addAction(tr("Copy Link Address"), this,
                       [href = hit.anchor] { QApplication::clipboard()->setText(href); });
        menu.addSeparator();
    }
    if (hasSelectedText()) menu.addAction(tr("Copy Selection"), this, [this] { copy(); });
    menu.addAction(tr("Select All"), this, [this] {
        setFocus(Qt::OtherFocusReason);
        selectAll();
    });
}

}  // namespace quorvel::ui
