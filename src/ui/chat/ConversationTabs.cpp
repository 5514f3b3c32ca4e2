#include "ui/chat/ConversationTabs.h"

#include <QEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <algorithm>

#include "ui/chat/ConversationPage.h"

namespace quorvel::ui {

QSize ConversationTabBar::tabSizeHint(int index) const {
    // The label alone decides the size: tabs carry no icons or buttons of their own.
    const QString text = tabText(index);
    if (auto it = measured_.constFind(text); it != measured_.constEnd()) return *it;
    const QSize size = QTabBar::tabSizeHint(index);
    measured_.insert(text, size);
    return size;
}

void ConversationTabBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measured_.clear();
    QTabBar::changeEvent(event);
}

void ConversationTabBar::initStyleOption(QStyleOptionTab* option, int tabIndex) const {
    QTabBar::initStyleOption(option, tabIndex);
    // What a QTabWidget's bar tells the style, so the tabs are drawn as in one.
    option->features |= QStyleOptionTab::HasFrame;
    if (hasCorner_) option->cornerWidgets |= QStyleOptionTab::RightCornerWidget;
}

ConversationTabs::ConversationTabs(PageMaker makePage, QWidget* parent)
    : QWidget(parent), makePage_(std::move(makePage)) {
    setSizePolicy(
        QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding, QSizePolicy::TabWidget));
    pages_ = new QStackedWidget(this);
    pages_->setLineWidth(0);
    bar_ = new ConversationTabBar(this);
    // A QTabWidget's document mode: no frame around the page, tabs as wide as their labels,
    // and a base line under the row.
    bar_->setDocumentMode(true);
    bar_->setExpanding(false);
    bar_->setDrawBase(true);
    setFocusProxy(bar_);
    connect(bar_, &QTabBar::currentChanged, this, &ConversationTabs::showTab);
}

QWidget* ConversationTabs::pageHolder() const {
    return pages_;
}

void ConversationTabs::setCurrentIndex(int index) {
    bar_->setCurrentIndex(index);
}

const std::string& ConversationTabs::conversationAt(int index) const {
    static const std::string none;
    return index >= 0 && index < count() ? tabs_[static_cast<size_t>(index)].conversationId : none;
}

int ConversationTabs::indexOfConversation(const std::string& conversationId) const {
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].conversationId == conversationId) return static_cast<int>(i);
    return -1;
}

ConversationPage* ConversationTabs::page(int index) {
    if (index < 0 || index >= count()) return nullptr;
    Tab& tab = tabs_[static_cast<size_t>(index)];
    if (!tab.page) {
        tab.page = makePage_(tab.conversationId);
        pages_->addWidget(tab.page);
    }
    return tab.page;
}

ConversationPage* ConversationTabs::madePage(int index) const {
    return index >= 0 && index < count() ? tabs_[static_cast<size_t>(index)].page : nullptr;
}

ConversationPage* ConversationTabs::currentPage() const {
    return madePage(currentIndex());
}

int ConversationTabs::indexOf(const QWidget* page) const {
    if (!page) return -1;
    for (size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].page == page) return static_cast<int>(i);
    return -1;
}

void ConversationTabs::addTabs(const std::vector<std::pair<std::string, QString>>& tabs) {
    // Each insertion lays out every visible tab again (and looks for the tab under the mouse),
    // so added tabs stay hidden until all are in: each insertion then measures and places one
    // or two tabs, and the whole bar is laid out once, when it is next needed. The current tab
    // stays visible, so the selection never moves. A bar too narrow for its tabs also works out
    // where its scroll buttons go on every insertion; while hidden it may be as wide as it
    // likes, and showing it gives it its true width.
    const int first = count();
    for (const auto& [id, label] : tabs) tabs_.push_back({id, nullptr});
    const QSize size = bar_->size();
    if (!bar_->isVisible()) bar_->resize(QWIDGETSIZE_MAX, size.height());
    for (const auto& [id, label] : tabs) {
        const int index = bar_->addTab(label);
        if (index != bar_->currentIndex()) bar_->setTabVisible(index, false);
    }
    for (int index = first; index < count(); ++index) bar_->setTabVisible(index, true);
    if (!bar_->isVisible()) bar_->resize(size);
}

int ConversationTabs::addTab(const std::string& conversationId, ConversationPage* page,
                             const QString& label) {
    tabs_.push_back({conversationId, page});
    pages_->addWidget(page);
    return bar_->addTab(label);
}

void ConversationTabs::removeTab(int index) {
    if (index < 0 || index >= count()) return;
    ConversationPage* page = tabs_[static_cast<size_t>(index)].page;
    // The tab goes first: the bar then selects a neighbour, whose page is shown before this
    // one is deleted.
    tabs_.erase(tabs_.begin() + index);
    bar_->removeTab(index);
    delete page;
}

void ConversationTabs::setCornerButton(QWidget* button) {
    corner_ = button;
    button->setParent(this);
    bar_->hasCorner_ = true;
    layOut();
}

void ConversationTabs::showTab(int index) {
    if (ConversationPage* shown = page(index)) pages_->setCurrentWidget(shown);
}

void ConversationTabs::layOut() {
    const int barHeight = bar_->sizeHint().height();
    const QSize corner = corner_ ? corner_->size() : QSize(0, 0);
    const int cornerSpace = corner_ ? corner.width() + CORNER_MARGIN : 0;
    const QRect barRect(0, 0, std::max(0, width() - cornerSpace), barHeight);
    bar_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), barRect));
    pages_->setGeometry(0, barHeight, width(), std::max(0, height() - barHeight));
    if (corner_) {
        // The button stands on the base line.
        const QRect base = baseUnderCorner(barHeight);
        const QRect cornerRect(base.left(), base.top() - corner.height() + 1, corner.width(),
                               corner.height());
        corner_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), cornerRect));
    }
    update();
}

QRect ConversationTabs::baseUnderCorner(int barHeight) const {
    // The style draws the base line where the page would overlap the bar: its last `overlap`
    // rows.
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, bar_);
    const int cornerSpace = corner_->width() + CORNER_MARGIN;
    return {width() - cornerSpace, barHeight - overlap, cornerSpace, overlap};
}

QSize ConversationTabs::withBar(QSize pages, QSize bar, QSize corner) const {
    return {std::max(pages.width(), bar.width() + corner.width()),
            pages.height() + std::max(bar.height(), corner.height())};
}

QSize ConversationTabs::sizeHint() const {
    QSize bar = bar_->sizeHint();
    if (bar_->usesScrollButtons()) bar = bar.boundedTo(QSize(200, 200));
    return withBar(pages_->sizeHint(), bar, corner_ ? corner_->sizeHint() : QSize());
}

QSize ConversationTabs::minimumSizeHint() const {
    return withBar(pages_->minimumSizeHint(), bar_->minimumSizeHint(),
                   corner_ ? corner_->minimumSizeHint() : QSize());
}

bool ConversationTabs::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::Show:
            layOut();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void ConversationTabs::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void ConversationTabs::paintEvent(QPaintEvent*) {
    // The tab row's base line goes on under the corner button to the right edge.
    if (!corner_) return;
    QStylePainter painter(this, bar_);
    QStyleOptionTabBarBase option;
    option.initFrom(bar_);
    option.shape = bar_->shape();
    option.documentMode = true;
    option.rect = QStyle::visualRect(layoutDirection(), rect(), baseUnderCorner(bar_->height()));
    painter.drawPrimitive(QStyle::PE_FrameTabBarBase, option);
}

}  // namespace quorvel::ui
