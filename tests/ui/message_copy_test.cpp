// Copying a message from its bubble's context menu, through the real clipboard (the offscreen
// platform keeps one in the process): as written, as shown, and the selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "ui/chat/ConversationPage.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/TextView.h"

namespace quorvel::ui {
namespace {

const std::string kAnswer = "## Plan\n- **Rome** first\nthen `Paris`, _maybe_ \u00e9t\u00e9\n";

class MessageCopy : public testing::Test {
  protected:
    void SetUp() override {
        page.resize(1024, 668);
        page.addMessageBubble("You", "**not bold** & <b>kept</b>", true);
        page.addMessageBubble("Quorvel", kAnswer, false);
        page.show();
        QApplication::processEvents();
        QApplication::clipboard()->setText("before");
    }
    MessageBubble* bubble(int i) const {
        return qobject_cast<MessageBubble*>(page.bubbles().at(i));
    }

    // Right-clicks `target` as a user would and returns the menu that opens.
    static QMenu* openMenu(QWidget* target) {
        const QPoint pos = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static QStringList titles(const QMenu* menu) {
        QStringList shown;
        for (QAction* a : menu->actions()) shown << (a->isSeparator() ? "---" : a->text());
        return shown;
    }
    // Picks `item` from the menu that right-clicking `target` opens; returns the clipboard.
    static QString pick(QWidget* target, const QString& item) {
        QMenu* menu = openMenu(target);
        if (!menu) return "no menu";
        for (QAction* a : menu->actions())
            if (a->text() == item) a->trigger();
        menu->close();
        return QApplication::clipboard()->text();
    }

    ConversationPage page{"c-1"};
};

TEST_F(MessageCopy, CopyTakesTheMessageAsWrittenAndPlainTextAsShown) {
    struct Case {
        int bubble;
        const char* item;
        QString copied;
    };
    const QString shownAnswer =
        QString::fromUtf8("Plan\n\u2022 Rome first\nthen Paris, maybe \u00e9t\u00e9");
    for (const Case& c : {Case{0, "Copy", "**not bold** & <b>kept</b>"},
                          Case{0, "Copy as Plain Text", "**not bold** & <b>kept</b>"},
                          Case{1, "Copy", QString::fromStdString(kAnswer)},
                          Case{1, "Copy as Plain Text", shownAnswer}}) {
        // On the text and on the frame around it alike.
        for (QWidget* target : {static_cast<QWidget*>(bubble(c.bubble)->textView()),
                                static_cast<QWidget*>(bubble(c.bubble))}) {
            QApplication::clipboard()->setText("before");
            EXPECT_EQ(pick(target, c.item), c.copied)
                << c.bubble << " " << c.item << " on " << target->metaObject()->className();
        }
    }
}

TEST_F(MessageCopy, TheSelectionHasItsOwnItemOnlyWhileThereIsOne) {
    TextView* text = bubble(1)->textView();
    QMenu* menu = openMenu(text);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), (QStringList{"Copy", "Copy as Plain Text", "---", "Select All"}));
    menu->close();

    // A double click on the heading's first letters selects its word.
    QTest::mouseDClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
    ASSERT_EQ(text->selectedText(), "Plan");
    menu = openMenu(text);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu),
              (QStringList{"Copy", "Copy as Plain Text", "---", "Copy Selection", "Select All"}));
    menu->close();
    EXPECT_EQ(pick(text, "Copy Selection"), "Plan");
    EXPECT_EQ(pick(text, "Copy"), QString::fromStdString(kAnswer))
        << "Copy is the whole message even while a part is selected";

    pick(bubble(0), "Select All");
    EXPECT_EQ(bubble(0)->textView()->selectedText(), "**not bold** & <b>kept</b>");
    QTest::keyClick(bubble(0)->textView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "**not bold** & <b>kept</b>");
}

}  // namespace
}  // namespace quorvel::ui
