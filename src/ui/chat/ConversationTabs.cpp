#include "ui/chat/ConversationTabs.h"

#include <QEvent>
#include <QStackedWidget>
#include <QStyle>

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

ConversationTabs::ConversationTabs(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new ConversationTabBar(this));
    pageHolder_ = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

void ConversationTabs::setCornerButton(QWidget* button) {
    setCornerWidget(button, Qt::TopRightCorner);
    // The tab widget places its corner whenever it lays itself out; the button then moves.
    button->installEventFilter(this);
}

bool ConversationTabs::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move && watched == cornerWidget(Qt::TopRightCorner))
        standCornerOnBaseLine();
    return QTabWidget::eventFilter(watched, event);
}

void ConversationTabs::standCornerOnBaseLine() {
    QWidget* corner = cornerWidget(Qt::TopRightCorner);
    // The style draws the base line where the page would overlap the bar: that many rows up
    // from its bottom edge.
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, tabBar());
    const int baseLine = tabBar()->geometry().bottom() - overlap + 1;
    const int top = baseLine - corner->height() + 1;
    if (corner->y() != top) corner->move(corner->x(), top);
}

void ConversationTabs::addTabs(const QList<std::pair<QWidget*, QString>>& pages) {
    // Each insertion lays out every visible tab again (and looks for the tab under the mouse),
    // so added tabs stay hidden until all are in: each insertion then measures and places one
    // or two tabs, and the whole bar is laid out once, when it is next needed. The current tab
    // stays visible, so the selection never moves. A bar too narrow for its tabs also works out
    // where its scroll buttons go on every insertion; while hidden it may be as wide as it
    // likes, and showing it gives it its true width.
    QTabBar* bar = tabBar();
    const QSize size = bar->size();
    if (!bar->isVisible()) bar->resize(QWIDGETSIZE_MAX, size.height());
    const int first = count();
    for (const auto& [page, label] : pages) {
        const int index = addTab(page, label);
        if (index != currentIndex()) bar->setTabVisible(index, false);
    }
    for (int index = first; index < count(); ++index) bar->setTabVisible(index, true);
    if (!bar->isVisible()) bar->resize(size);
}

}  // namespace quorvel::ui
