/*
 * Exposes a ConversationView to Qt's accessibility layer through a factory that is installed once.
 * The view becomes a list whose children are one item per message, a progress item at index
 * messageCount() while the view has progress, and then the Stop button while it is visible. Items
 * are made on first request, registered with QAccessible and kept by row, and the view's interface
 * deletes them when it goes. Each item stores only the view and its row and asks the view for text
 * and geometry on every call, so nothing it reports is a stored copy.
 */
#include "ui/view/ViewAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QPushButton>
#include <map>

#include "ui/view/ConversationView.h"

namespace quorvel::ui {

namespace {

// How much of a message its accessible name carries; the rest is in its text.
constexpr int OPENING = 80;

// One message, or the progress row at index messageCount().
class MessageItem final : public QAccessibleInterface, public QAccessibleTextInterface {
  public:
    MessageItem(ConversationView* view, int row) : view_(view), row_(row) {}

    // The QPointer turns null when the view is destroyed. The row is compared with the current
    // counts on every call, so the item at messageCount() reads as the progress row until a
    // message takes that index.
    bool isValid() const override { return view_ && row_ < rows(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override {
        return isProgress() ? QAccessible::StatusBar : QAccessible::ListItem;
    }

    // The name joins the sender with the first OPENING (80) characters of the text, whitespace
    // runs collapsed; a 200-character text is cut to 80 characters plus an ellipsis. Description
    // and Value both carry the whole shown text.
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        if (kind == QAccessible::Name) {
            if (isProgress()) return view_->progressLabel();
            QString opening = shown().simplified();
            if (opening.size() > OPENING) opening = opening.left(OPENING) + QChar(0x2026);
            return view_->messageSender(row_) + QStringLiteral(": ") + opening;
        }
        if (kind == QAccessible::Description || kind == QAccessible::Value) return shown();
        return {};
    }

    // The view reports viewport coordinates, while accessibility wants screen ones, so the
    // top-left corner is mapped to global coordinates.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = isProgress() ? view_->progressRect() : view_->messageRect(row_);
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    // An item is marked offscreen when its screen rectangle misses the viewport's screen
    // rectangle.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.selectableText = true;
        if (isValid() && !rect().intersects(QRect(view_->viewport()->mapToGlobal(QPoint()),
                                                  view_->viewport()->size())))
            s.offscreen = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                                  : nullptr;
    }

    // The text interface: the message as shown.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    // Scrolls the whole message into view, whatever the range; the progress row is not scrolled.
    void scrollToSubstring(int, int) override {
        if (isValid() && !isProgress()) view_->scrollToMessage(row_);
    }
    // A single attribute run spans the whole text and carries no attributes.
    QString attributes(int offset, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        Q_UNUSED(offset);
        return {};
    }

  private:
    int rows() const { return view_->messageCount() + (view_->hasProgress() ? 1 : 0); }
    bool isProgress() const { return row_ == view_->messageCount(); }
    QString shown() const {
        if (!isValid()) return {};
        return isProgress() ? view_->liveText() : view_->messageText(row_);
    }

    QPointer<ConversationView> view_;
    int row_;
};

class ViewInterface final : public QAccessibleWidget {
  public:
    explicit ViewInterface(ConversationView* view)
        : QAccessibleWidget(view, QAccessible::List), view_(view) {}
    // Deletes each item that child registered.
    ~ViewInterface() override {
        for (auto [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return rows() + (stopShown() ? 1 : 0); }

    // Index rows() is the Stop button, answered by its own widget interface. An item is made and
    // registered once per index and found again by its id after that; items_ is mutable because
    // child is const in the Qt interface.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (index == rows()) return QAccessible::queryAccessibleInterface(view_->stopButton());
        auto it = items_.find(index);
        if (it != items_.end()) return QAccessible::accessibleInterface(it->second);
        auto* item = new MessageItem(view_, index);
        items_.emplace(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    // A linear scan over the registered items. An item whose row is past the current count, left
    // over from earlier, gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child->object() == view_->stopButton()) return stopShown() ? rows() : -1;
        for (auto [row, id] : items_)
            if (QAccessible::accessibleInterface(id) == child) return row < rows() ? row : -1;
        return -1;
    }

    // The point arrives in screen coordinates. A point outside the viewport, or outside every
    // bubble, has no child.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view_->viewport()->mapFromGlobal(QPoint(x, y));
        if (!view_->viewport()->rect().contains(at)) return nullptr;
        const ConversationView::Hit hit = view_->hitTest(at);
        return hit.inBubble ? child(hit.row) : nullptr;
    }

  private:
    int rows() const { return view_->messageCount() + (view_->hasProgress() ? 1 : 0); }
    bool stopShown() const { return view_->stopButton()->isVisible(); }

    ConversationView* view_;
    mutable std::map<int, QAccessible::Id> items_;
};

// Only the exact ConversationView class name is answered. Returning null for any other object
// leaves it to other factories.
QAccessibleInterface* viewFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(ConversationView::staticMetaObject.className())) return nullptr;
    auto* view = qobject_cast<ConversationView*>(object);
    return view ? new ViewInterface(view) : nullptr;
}

}  // namespace

// The static local's initializer runs only once, so repeated calls install the factory a single
// time.
void installViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(viewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace quorvel::ui
