#include "ui/chat/ConversationTabs.h"

#include <QEvent>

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
}

}  // namespace quorvel::ui
