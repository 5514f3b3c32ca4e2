// The tab widget of the main window, for programs with many conversations.
#pragma once

#include <QHash>
#include <QTabBar>
#include <QTabWidget>

namespace quorvel::ui {

/// A tab bar that measures each distinct label once. Qt lays out every tab again on each
/// insertion, measuring every label with the font each time, which made opening a store of a
/// thousand conversations take seconds; measured sizes are kept until the font or style changes.
class ConversationTabBar final : public QTabBar {
    Q_OBJECT
  public:
    explicit ConversationTabBar(QWidget* parent = nullptr) : QTabBar(parent) {}

  protected:
    QSize tabSizeHint(int index) const override;
    void changeEvent(QEvent* event) override;

  private:
    mutable QHash<QString, QSize> measured_;
};

/// A QTabWidget with a ConversationTabBar.
class ConversationTabs final : public QTabWidget {
    Q_OBJECT
  public:
    explicit ConversationTabs(QWidget* parent = nullptr);

    /// Puts `button` at the right end of the tab row, standing on the tab bar's base line
    /// (Qt's own corner placement leaves it a few pixels lower, over the page).
    void setCornerButton(QWidget* button);

    /// Appends a tab for each page with its label, in order, as addTab would, laying the tab bar
    /// out once instead of once per tab.
    void addTabs(const QList<std::pair<QWidget*, QString>>& pages);

    /// The widget that holds the pages. A page made with it as its parent never starts as a
    /// window of its own, which would cost it the data Qt keeps for windows.
    QWidget* pageHolder() const { return pageHolder_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void standCornerOnBaseLine();

    QWidget* pageHolder_ = nullptr;
};

}  // namespace quorvel::ui
