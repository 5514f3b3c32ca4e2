// Using the windows without a mouse: what the Tab key visits in each window and what assistive
// technology calls it, and the main window's keys for tabs and the message field. Keys are
// real key events sent to the focused widget, as a keyboard's would be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <algorithm>

#include "look_windows.h"
#include "modal_driver.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::ui {
namespace {

using test::LookWindows;
using testing::ElementsAreArray;
using testing::IsEmpty;

/// What a screen reader announces for the widget: its name, or for a choice (whose name on
/// Linux is its value) the label that labels it, without the colon.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (!face) return {};
    if (qobject_cast<QComboBox*>(widget)) {
        for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
            QString name = label->text(QAccessible::Name);
            if (name.endsWith(u':')) name.chop(1);
            return name;
        }
        return {};
    }
    return face->text(QAccessible::Name);
}

/// The names of the widgets Tab visits, starting at the focused one, once round.
std::vector<std::string> tabCycle(QWidget* window) {
    std::vector<std::string> names;
    QWidget* first = QApplication::focusWidget();
    if (!first) return names;
    for (int i = 0; i < 30; ++i) {
        QWidget* focused = QApplication::focusWidget();
        names.push_back(accessibleName(focused).toStdString());
        QTest::keyClick(focused, Qt::Key_Tab);
        if (QApplication::focusWidget() == first || QApplication::focusWidget()->window() != window)
            break;
    }
    return names;
}

/// The cycle turned to start at `start`.
std::vector<std::string> from(std::vector<std::string> cycle, const std::string& start) {
    auto at = std::find(cycle.begin(), cycle.end(), start);
    if (at != cycle.end()) std::rotate(cycle.begin(), at, cycle.end());
    return cycle;
}

/// The controls of `window` that have no accessible name.
std::vector<std::string> unnamedControls(QWidget* window) {
    std::vector<std::string> unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                             qobject_cast<QTabBar*>(w) || (w->focusPolicy() & Qt::TabFocus);
        // An editable choice's own line is part of the choice, which carries the name.
        const bool part = qobject_cast<QComboBox*>(w->parentWidget()) || w->focusProxy() ||
                          w->inherits("QScrollBar") || w->inherits("QToolButton");
        if (control && !part && w->isVisibleTo(window) && accessibleName(w).isEmpty())
            unnamed.push_back(std::string(w->metaObject()->className()) + " " +
                              w->objectName().toStdString());
    }
    return unnamed;
}

struct WindowOrder {
    const char* name;
    QWidget* (*open)(LookWindows&);
    std::vector<std::string> order;  // reading order, as Tab visits it
};

const WindowOrder WINDOWS[] = {
    {"MainWindow",
     [](LookWindows& w) -> QWidget* { return &w.main(); },
     {"Conversation 1", "Messages", "Message", "Send"}},
    {"Login",
     [](LookWindows& w) -> QWidget* { return &w.login(); },
     {"Open Quorvel Console", "API Key", "Exit", "Connect"}},
    {"PreferencesGeneral",
     [](LookWindows& w) -> QWidget* { return &w.preferences(0); },
     {"General", "Model", "Temperature", "Max Tokens", "System Prompt", "API endpoint",
      "Test connection", "Show answers as they arrive", "Simple formatting", "Cancel", "Save"}},
    {"PreferencesTools",
     [](LookWindows& w) -> QWidget* { return &w.preferences(1); },
     {"Tools", "Enable calendar tools", "Default Calendar", "Open Online Accounts Settings...",
      "Enable http_get tool", "Restrict to public IPs only (recommended)",
      "Enable email composition tool", "Cancel", "Save"}},
};

void PrintTo(const WindowOrder& window, std::ostream* out) {
    *out << window.name;
}

class FocusOrder : public testing::TestWithParam<WindowOrder> {};

TEST_P(FocusOrder, FollowsReadingOrderAndEveryControlIsNamed) {
    LookWindows windows;
    QWidget* window = GetParam().open(windows);
    EXPECT_THAT(unnamedControls(window), IsEmpty());
    const auto& expected = GetParam().order;
    EXPECT_THAT(from(tabCycle(window), expected.front()), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Windows, FocusOrder, testing::ValuesIn(WINDOWS),
                         [](const auto& info) { return std::string(info.param.name); });

// The rename prompt: the field named after the line above it, then its buttons from left to
// right (the desktop's button order decides which comes first).
TEST(FocusOrderPrompt, FieldThenButtonsLeftToRight) {
    LookWindows windows;
    MainWindow& window = windows.main();
    std::vector<std::string> cycle, unnamed, reading{"Enter a new name"};
    test::ModalDriver driver({[&](QWidget& prompt) {
        unnamed = unnamedControls(&prompt);
        cycle = tabCycle(&prompt);
        auto buttons = prompt.findChildren<QAbstractButton*>();
        std::sort(buttons.begin(), buttons.end(), [&](QAbstractButton* a, QAbstractButton* b) {
            return a->mapTo(&prompt, QPoint()).x() < b->mapTo(&prompt, QPoint()).x();
        });
        for (QAbstractButton* b : buttons) reading.push_back(b->text().toStdString());
        test::cancel(prompt);
    }});
    askForText(&window, {"Rename Conversation", "Enter a new name:", "Rename"}, "Old");
    EXPECT_THAT(unnamed, IsEmpty());
    EXPECT_THAT(cycle, ElementsAreArray(reading));
}

// The keys work from wherever the focus is in the main window.
struct KeyCase {
    const char* name;
    const char* focus;  // "input", "tabs" or "page"
    int startTab;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expectedTab;
};

const KeyCase KEYS[] = {
    {"CtrlTabFromInput", "input", 0, Qt::Key_Tab, Qt::ControlModifier, 1},
    {"CtrlTabWraps", "input", 2, Qt::Key_Tab, Qt::ControlModifier, 0},
    {"CtrlTabFromTabBar", "tabs", 1, Qt::Key_Tab, Qt::ControlModifier, 2},
    {"CtrlShiftTabAsBacktab", "input", 0, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
     2},
    {"CtrlShiftTab", "page", 1, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, 0},
    {"CtrlPageDownFromPage", "page", 1, Qt::Key_PageDown, Qt::ControlModifier, 2},
    {"CtrlPageDownWraps", "tabs", 2, Qt::Key_PageDown, Qt::ControlModifier, 0},
    {"CtrlPageUpWraps", "input", 0, Qt::Key_PageUp, Qt::ControlModifier, 2},
};

QWidget* focusTarget(MainWindow& window, const std::string& which) {
    if (which == "input") return window.input();
    if (which == "tabs") return window.tabs()->tabBar();
    return window.selectedPage();
}

void PrintTo(const KeyCase& key, std::ostream* out) {
    *out << key.name;
}

class TabKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(TabKeys, SwitchTabsWrappingAround) {
    const KeyCase& c = GetParam();
    LookWindows windows;
    MainWindow& window = windows.main();
    window.tabs()->setCurrentIndex(c.startTab);
    QWidget* target = focusTarget(window, c.focus);
    target->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(target->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    EXPECT_EQ(window.tabs()->currentIndex(), c.expectedTab);
}

INSTANTIATE_TEST_SUITE_P(Keys, TabKeys, testing::ValuesIn(KEYS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FocusInputKey, CtrlLReachesTheMessageFieldFromAnywhere) {
    LookWindows windows;
    MainWindow& window = windows.main();
    window.input()->setText("draft");
    for (const char* from : {"tabs", "page"}) {
        QWidget* target = focusTarget(window, from);
        target->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(target->hasFocus()) << from;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
        EXPECT_TRUE(window.input()->hasFocus()) << from;
        EXPECT_EQ(window.input()->selectedText(), "draft") << from;
    }
    EXPECT_EQ(window.input()->text(), "draft");  // the key typed nothing
}

// Rename and Delete, which the mouse reaches with a right click on a tab, open from the
// keyboard with the menu key on the tab bar, for the selected tab.
TEST(TabMenuKey, OpensTheSelectedTabsMenu) {
    LookWindows windows;
    MainWindow& window = windows.main();
    window.tabs()->setCurrentIndex(2);
    window.tabs()->tabBar()->setFocus(Qt::OtherFocusReason);
    QSignalSpy asked(&window, &MainWindow::tabContextMenuRequested);
    // What the desktop delivers for the menu key: a keyboard context menu event to the focused
    // widget, at its middle.
    QWidget* focused = QApplication::focusWidget();
    const QPoint middle = focused->rect().center();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, middle, focused->mapToGlobal(middle));
    QApplication::sendEvent(focused, &key);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked[0][0].toInt(), 2);
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions()) items << action->text();
    EXPECT_EQ(items, QStringList({"Rename\u2026", "Export Conversation\u2026", "Delete"}));
    menu->close();
}

}  // namespace
}  // namespace quorvel::ui
