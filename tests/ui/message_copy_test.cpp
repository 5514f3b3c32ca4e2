// Copying from a conversation through the real clipboard (the offscreen platform keeps one in
// the process): a message from its context menu as written or as shown, a selection made with
// the mouse across messages, and the whole conversation with the usual keys, also in the main
// window where the Edit menu holds the same keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "look_windows.h"
#include "ui/chat/ConversationPage.h"
#include "ui/render/text_document.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

const std::string kAnswer = "## Plan\n- **Rome** first\nthen `Paris`, _maybe_ \u00e9t\u00e9\n";
const QString kShownAnswer =
    QString::fromUtf8("Plan\n\n\u2022 Rome first\nthen Paris, maybe \u00e9t\u00e9");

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
    QWidget* viewport() const { return view.viewport(); }

    // Right-clicks `at` (viewport coordinates) as a user would and returns the menu that opens.
    QMenu* openMenu(QPoint at) const {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static QStringList titles(const QMenu* menu) {
        QStringList shown;
        for (QAction* a : menu->actions()) shown << (a->isSeparator() ? "---" : a->text());
        return shown;
    }
    // Picks `item` from the menu that right-clicking `at` opens; returns the clipboard.
    QString pick(QPoint at, const QString& item) const {
        QMenu* menu = openMenu(at);
        if (!menu) return "no menu";
        for (QAction* a : menu->actions())
            if (a->text() == item) a->trigger();
        menu->close();
        return QApplication::clipboard()->text();
    }
    // Presses at `from`, drags to `to` and lets go, with `modifiers` held.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::mousePress(viewport(), Qt::LeftButton, modifiers, from);
        QMouseEvent move(QEvent::MouseMove, to, viewport()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport(), &move);
        QTest::mouseRelease(viewport(), Qt::LeftButton, modifiers, to);
    }
    QString copied() {
        QApplication::clipboard()->setText("before");
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }

    ConversationPage page{"c-1"};
    ConversationView& view = *page.view();
};

TEST_F(MessageCopy, CopyTakesTheMessageAsWrittenAndPlainTextAsShown) {
    struct Case {
        int message;
        const char* item;
        QString copied;
    };
    for (const Case& c : {Case{0, "Copy", "**not bold** & <b>kept</b>"},
                          Case{0, "Copy as Plain Text", "**not bold** & <b>kept</b>"},
                          Case{1, "Copy", QString::fromStdString(kAnswer)},
                          Case{1, "Copy as Plain Text", kShownAnswer}}) {
        // On the text and on the bubble's margin around it alike.
        const QRect bubble = view.messageRect(c.message);
        for (QPoint at : {view.messageTextRect(c.message).topLeft() + QPoint(3, 3),
                          bubble.bottomRight() - QPoint(4, 4)}) {
            QApplication::clipboard()->setText("before");
            EXPECT_EQ(pick(at, c.item), c.copied) << c.message << " " << c.item;
        }
    }
    // Between bubbles there is no message to copy.
    QMenu* menu = openMenu(QPoint(990, view.messageRect(1).top() - 4));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), QStringList{"Select All"});
    menu->close();
}

TEST_F(MessageCopy, TheSelectionHasItsOwnItemOnlyWhileThereIsOne) {
    const QPoint onAnswer = view.messageTextRect(1).topLeft() + QPoint(5, 8);
    QMenu* menu = openMenu(onAnswer);
    ASSERT_NE(menu, nullptr);
    // The page's last answer can also be asked for again.
    EXPECT_EQ(titles(menu),
              (QStringList{"Copy", "Copy as Plain Text", "Regenerate", "---", "Select All"}));
    menu->close();

    // A double click on the heading's first letters selects its word.
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, onAnswer);
    ASSERT_EQ(view.selectedText(), "Plan");
    menu = openMenu(onAnswer);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu), (QStringList{"Copy", "Copy as Plain Text", "Regenerate", "---",
                                         "Copy Selection", "Select All"}));
    menu->close();
    EXPECT_EQ(pick(onAnswer, "Copy Selection"), "Plan");
    EXPECT_EQ(pick(onAnswer, "Copy"), QString::fromStdString(kAnswer))
        << "Copy is the whole message even while a part is selected";

    // Select All takes the conversation; the usual key copies it as shown.
    pick(view.messageRect(0).center(), "Select All");
    EXPECT_EQ(copied(), "**not bold** & <b>kept</b>\n\n" + kShownAnswer);
}

// Dragging from inside one message to inside the next selects the end of one and the start of
// the other; Ctrl+C copies them as shown, a blank line between.
TEST_F(MessageCopy, ASelectionSpansMessagesAndCtrlCCopiesIt) {
    const QRect first = view.messageTextRect(0);
    const QRect second = view.messageTextRect(1);
    // From just before "kept" in the question to the end of the answer's first line.
    const QString question = "**not bold** & <b>kept</b>";
    const int before = QFontMetrics(TextFormats::standard().plain.font())
                           .horizontalAdvance(question.left(question.indexOf("kept")));
    drag(first.topLeft() + QPoint(before + 1, 6), QPoint(second.right() - 2, second.top() + 8));
    EXPECT_EQ(view.selectedText(), "kept</b>\n\nPlan");
    EXPECT_EQ(copied(), "kept</b>\n\nPlan");

    // Shift+click extends the same selection to a point further down.
    const QPoint end = second.bottomRight() - QPoint(2, 4);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ShiftModifier, end);
    EXPECT_EQ(copied(), "kept</b>\n\n" + kShownAnswer);

    // A plain click starts afresh: nothing selected, nothing copied.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_FALSE(view.hasSelectedText());
    EXPECT_EQ(copied(), "before");
}

// In the main window the Edit menu holds Ctrl+C and Ctrl+A too: with the conversation focused,
// they act on it.
TEST(MessageCopyInWindow, CtrlAAndCtrlCActOnTheFocusedConversation) {
    test::LookWindows windows;
    MainWindow& window = windows.main();
    ConversationView* view = window.selectedPage()->view();
    view->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(view->hasFocus());
    QApplication::clipboard()->setText("before");
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(
        QApplication::clipboard()->text(),
        "Hello there, how are you today?\n\nFine, thanks. Bold, code and a list:\n\n\u2022 one");
    // In the message field the keys are the field's own.
    window.input()->setText("typed");
    window.input()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(window.input(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.input(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "typed");
}

}  // namespace
}  // namespace quorvel::ui
