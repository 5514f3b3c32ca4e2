// Formatted answers in the conversation view, used with the mouse as a reader would: links that
// open (web and mail addresses only), a code block's Copy button, "Copy Link Address", and a
// selection copied as it is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <optional>

#include "ui/chat/ConversationPage.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

class AnswerView : public testing::Test {
  protected:
    void show(const std::string& answer) {
        page.resize(1024, 668);
        page.addMessageBubble("You", "Question", true);
        page.addMessageBubble("Quorvel", answer, false);
        page.show();
        QApplication::processEvents();
        QApplication::clipboard()->setText("before");
    }
    QWidget* viewport() const { return view.viewport(); }

    // A point inside each link of the answer's text, by address: the first one met going over
    // the text line by line, left to right.
    std::map<QString, QPoint> linkPoints() {
        std::map<QString, QPoint> found;
        const QRect text = view.messageTextRect(1);
        for (int y = text.top() + 1; y < text.bottom(); y += 2) {
            for (int x = text.left() + 1; x < text.right(); x += 3) {
                const QPoint at(x, y);
                const QString anchor = view.hitTest(at).anchor;
                if (!anchor.isEmpty() && !found.count(anchor)) found[anchor] = at;
            }
        }
        return found;
    }
    // A point on the Copy button of the answer's first code block, looked for along its header
    // line from the right.
    std::optional<QPoint> copyButton() {
        const QRect text = view.messageTextRect(1);
        for (int y = text.top(); y < text.top() + 30; y += 2)
            for (int x = text.right(); x > text.center().x(); x -= 2)
                if (std::holds_alternative<CopyCodeTarget>(view.hitTest({x, y}).target))
                    return QPoint(x, y);
        return std::nullopt;
    }
    QMenu* openMenu(QPoint at) const {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    ConversationPage page{"c-1"};
    ConversationView& view = *page.view();
};

TEST_F(AnswerView, OnlyWebAndMailLinksOpenAndEveryAddressShows) {
    show(
        "[site](https://example.org/a_b)\n\n[mail](mailto:me@example.org)\n\n"
        "[file](file:///etc/passwd)\n\n[script](javascript:alert(1))\n\n[plain](http://x.org)\n");
    const std::map<QString, QPoint> links = linkPoints();
    ASSERT_EQ(links.size(), 5u);
    QSignalSpy opened(&view, &ConversationView::linkActivated);
    for (const auto& [href, at] : links) {
        // The address is there to show on hover, whether it opens or not.
        EXPECT_EQ(view.hitTest(at).anchor, href);
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    QStringList asked;
    for (const QList<QVariant>& call : opened) asked << call.at(0).toString();
    asked.sort();
    EXPECT_EQ(asked,
              (QStringList{"http://x.org", "https://example.org/a_b", "mailto:me@example.org"}));

    // A press on a link that ends elsewhere is a selection, not a click.
    opened.clear();
    const QPoint site = links.at("https://example.org/a_b");
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, site);
    const QPoint away = site + QPoint(0, 60);
    QMouseEvent move(QEvent::MouseMove, away, viewport()->mapToGlobal(away), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, away);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(view.hasSelectedText());
}

TEST_F(AnswerView, ALinksMenuCopiesItsAddress) {
    show("See [the file](file:///etc/x_y) and [docs](https://qt.io/a?b=1&c=2).\n");
    const std::map<QString, QPoint> links = linkPoints();
    ASSERT_EQ(links.size(), 2u);
    ASSERT_EQ(links.count("file:///etc/x_y"), 1u);
    for (const auto& [href, at] : links) {
        QMenu* menu = openMenu(at);
        ASSERT_NE(menu, nullptr);
        QAction* copyLink = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "Copy Link Address") copyLink = a;
        ASSERT_NE(copyLink, nullptr) << href.toStdString();
        copyLink->trigger();
        menu->close();
        EXPECT_EQ(QApplication::clipboard()->text(), href);
    }
    // Away from a link the menu has no such item.
    QMenu* menu = openMenu(view.messageRect(0).center());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) EXPECT_NE(a->text(), "Copy Link Address");
    menu->close();
}

TEST_F(AnswerView, ACodeBlocksCopyButtonCopiesTheCodeExactly) {
    const QString code = "def f(a_b):\n\treturn a_b * 2  # **kept**\n\n    pass";
    show("```python\n" + code.toStdString() + "\n```\n\nAfter the code.\n");
    const std::optional<QPoint> button = copyButton();
    ASSERT_TRUE(button);

    // Pressed on the button and let go elsewhere: nothing is copied.
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, *button);
    const QPoint away = *button + QPoint(-200, 40);
    QMouseEvent move(QEvent::MouseMove, away, viewport()->mapToGlobal(away), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, away);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    // Clicked: the code as written, without the language or the text around it.
    const QImage before = viewport()->grab().toImage();
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, *button);
    EXPECT_EQ(QApplication::clipboard()->text(), code);
    // The button says so for a moment (its label changes), then goes back.
    const QRect around(*button - QPoint(40, 10), QSize(80, 20));
    EXPECT_NE(viewport()->grab().toImage().copy(around), before.copy(around));
    QTRY_COMPARE_WITH_TIMEOUT(viewport()->grab().toImage().copy(around), before.copy(around),
                              ConversationView::COPIED_MS * 10);
}

TEST_F(AnswerView, ASelectionIsCopiedAsShown) {
    show(
        "1. first\n   - inner\n\n| Name | Size |\n|:-----|-----:|\n| a_b | 2 |\n\n"
        "> quoted\n\n```\ncode\n```\n");
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromUtf8("Question\n\n1. first\n\u2022 inner\n\nName\tSize\na_b\t2\n\n"
                                "quoted\n\ncode"));
}

}  // namespace
}  // namespace quorvel::ui
