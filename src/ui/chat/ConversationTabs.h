// The tab row and page area of the main window, for programs with many conversations.
#pragma once

#include <QHash>
#include <QTabBar>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QStackedWidget;

namespace quorvel::ui {

class ConversationPage;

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
    void initStyleOption(QStyleOptionTab* option, int tabIndex) const override;

  private:
    friend class ConversationTabs;
    mutable QHash<QString, QSize> measured_;
    bool hasCorner_ = false;  // a button stands at the right end of the row
};

/// One tab per conversation over the page of the selected one, drawn as a QTabWidget in
/// document mode with a button at the right end of the tab row.
///
/// A tab holds its conversation's id and, once made, its page: a page is made when its tab is
/// first selected or its page is asked for (page()), by the maker given at construction, and
/// kept until its tab is removed. A thousand tabs never shown cost a tab each, not a widget.
///
/// Example:
///   auto* tabs = new ConversationTabs([](const std::string& id) { return makePage(id); });
///   tabs->addTabs({{"3f2b...", "Plans"}, {"9c1e...", "Ideas"}});
///   tabs->setCurrentIndex(1);  // makes the page of "9c1e..."
class ConversationTabs final : public QWidget {
    Q_OBJECT
  public:
    /// Makes the page of a conversation, a child of pageHolder().
    using PageMaker = std::function<ConversationPage*(const std::string& conversationId)>;

    explicit ConversationTabs(PageMaker makePage, QWidget* parent = nullptr);

    QTabBar* tabBar() const { return bar_; }
    /// The widget that holds the pages. A page made with it as its parent never starts as a
    /// window of its own, which would cost it the data Qt keeps for windows.
    QWidget* pageHolder() const;

    int count() const { return static_cast<int>(tabs_.size()); }
    int currentIndex() const { return bar_->currentIndex(); }
    /// Selects tab `index`, making its page if needed (the selected tab's page always exists).
    void setCurrentIndex(int index);
    QString tabText(int index) const { return bar_->tabText(index); }
    void setTabText(int index, const QString& label) { bar_->setTabText(index, label); }

    /// The conversation of tab `index`; empty when out of range.
    const std::string& conversationAt(int index) const;
    /// The tab of this conversation, or -1.
    int indexOfConversation(const std::string& conversationId) const;
    /// The page of tab `index`, made now if it has not been; nullptr when out of range.
    ConversationPage* page(int index);
    /// The page of tab `index` if it has been made, else nullptr.
    ConversationPage* madePage(int index) const;
    /// The selected tab's page (made when selected), or nullptr with no tabs.
    ConversationPage* currentPage() const;
    /// The tab showing `page`, or -1 (never makes a page).
    int indexOf(const QWidget* page) const;
    /// Selects the tab showing `page`.
    void setCurrentPage(const QWidget* page) { setCurrentIndex(indexOf(page)); }

    /// Appends a tab for each conversation with its label, in order, as single additions
    /// would, but laying the tab bar out once instead of once per tab. No page is made, except
    /// for the first tab of an empty widget, which becomes the selected one.
    void addTabs(const std::vector<std::pair<std::string, QString>>& tabs);
    /// Appends a tab whose page is `page` (a child of pageHolder()); returns its index.
    int addTab(const std::string& conversationId, ConversationPage* page, const QString& label);
    /// Removes tab `index` and deletes its page.
    void removeTab(int index);

    /// Puts `button` at the right end of the tab row, CORNER_MARGIN from the edge, standing on
    /// the tab bar's base line, which runs on under it.
    void setCornerButton(QWidget* button);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int CORNER_MARGIN = 4;  // between the button and the right edge
    struct Tab {
        std::string conversationId;
        ConversationPage* page = nullptr;  // owned by the page holder once made
    };
    void showTab(int index);
    void layOut();
    /// Where the tab row's base line runs under the corner button (left to right), for a bar
    /// `barHeight` tall: the button's space and margin wide, on the same rows as the bar's own.
    QRect baseUnderCorner(int barHeight) const;
    QSize withBar(QSize pages, QSize bar, QSize corner) const;

    PageMaker makePage_;
    ConversationTabBar* bar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* corner_ = nullptr;
    std::vector<Tab> tabs_;  // tab i of the bar
};

}  // namespace quorvel::ui
