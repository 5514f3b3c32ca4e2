// Search on real widgets: Ctrl+F opens the "Find" window over the main window; typing shows
// the latest query's hits only; choosing one selects its tab, scrolls to its message (built on
// demand, even far up a long conversation) and highlights it for a moment.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "support/null_services.h"
#include "support/recording_view.h"
#include "support/temp_home.h"
#include "ui/app/window_commands.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"
#include "ui/search/GoToDialog.h"
#include "ui/search/SearchDialog.h"
#include "ui/search/SearchHitDelegate.h"
#include "ui/search/search_commands.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

using test::NoOpener;
using test::NoSecrets;

// A conversation whose message i reads text(i), stamped `start + i` seconds.
Conversation stored(std::string title, int count, int64_t start,
                    const std::function<std::string(int)>& text) {
    Conversation c = new_conversation_record(1);
    c.title = std::move(title);
    c.updated_at = Timestamp{start, 0};
    for (int i = 0; i < count; ++i) {
        c.messages.push_back(
            new_message(i % 2 ? MessageRole::Assistant : MessageRole::User, text(i)));
        c.messages.back().timestamp = Timestamp{start + i, 0};
    }
    return c;
}

bool inView(ConversationPage* page, int message) {
    ConversationView* view = page->view();
    return view->viewport()->rect().contains(view->messageRect(message));
}

class SearchDialogTest : public testing::Test {
  protected:
    void open(std::vector<Conversation> conversations) {
        AppState s;
        s.api_key = "test-key";
        s.conversations = std::move(conversations);
        state = make_shared_state(std::move(s));
        window =
            std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
        installMenuAndTabCommands(*window);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Types `text` into the open Find window and waits for the hits of exactly that text.
    SearchDialog* find(const QString& text) {
        SearchDialog* dialog = window->findChild<SearchDialog*>();
        if (!dialog || !dialog->isVisible()) dialog = openSearch(*window);
        dialog->field()->clear();
        QTest::keyClicks(dialog->field(), text);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->shownQuery() == text; }, 10000));
        return dialog;
    }

    test::TempHome home;
    test::RecordingNotifier notifier;
    NoSecrets secrets;
    NoOpener opener;
    RunningTurns turns;
    SharedState state;
    std::unique_ptr<MainWindow> window;
};

TEST_F(SearchDialogTest, CtrlFOpensFindAndEscapeClosesIt) {
    open({stored("Alpha", 2, 100, [](int i) { return "alpha " + std::to_string(i); })});
    QTest::keyClick(window->input(), Qt::Key_F, Qt::ControlModifier);
    auto* dialog = window->findChild<SearchDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }, 2000));
    EXPECT_EQ(dialog->windowTitle(), "Find");
    EXPECT_TRUE(dialog->field()->hasFocus());
    QTest::keyClick(dialog->field(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->input(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(window->findChildren<SearchDialog*>().size(), 1) << "one Find window, reused";
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SearchDialogTest, ChoosingAHitFarUpALongConversationShowsAndHighlightsIt) {
    open({stored("Short", 3, 5000, [](int i) { return "short message " + std::to_string(i); }),
          stored("Long history", 2000, 1000, [](int i) {
              return i == 7 ? std::string("the Crème brûlée recipe, far up")
                            : "line " + std::to_string(i) + " of a long talk";
          })});
    ConversationPage* longPage = window->pageAt(1);
    ASSERT_EQ(window->tabs()->currentIndex(), 0);

    SearchDialog* dialog = find("creme brulee");
    ASSERT_EQ(dialog->hits().size(), 1u);
    EXPECT_EQ(dialog->status()->text(), "1 result");
    QListWidgetItem* item = dialog->list()->item(0);
    EXPECT_EQ(item->text(), "the Crème brûlée recipe, far up");
    EXPECT_EQ(item->data(HitTitleRole).toString(), "Long history");
    EXPECT_EQ(item->data(HitSenderRole).toString(), "Quorvel");
    EXPECT_EQ(item->data(HitMatchBeginRole).toInt(), 4);  // "Crème brûlée": UTF-16 offsets
    EXPECT_EQ(item->data(HitMatchEndRole).toInt(), 16);

    // Down to the list, Return on the hit.
    QTest::keyClick(dialog->field(), Qt::Key_Down);
    EXPECT_TRUE(dialog->list()->hasFocus());
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(window->tabs()->currentPage(), longPage);

    // Shown at once, far up a conversation whose messages are not laid out there yet.
    ConversationView* view = longPage->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->highlightedMessage() == 7; }, 20000));
    EXPECT_EQ(view->messageText(7).toStdString(), "the Crème brûlée recipe, far up")
        << "message k is the k-th message";
    EXPECT_TRUE(inView(longPage, 7));
    // Messages measured meanwhile, above and below, do not push it out of view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->fullyMeasured(); }, 60000));
    EXPECT_TRUE(inView(longPage, 7));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->highlightedMessage() == -1; },
                                ConversationView::HIGHLIGHT_MS + 3000))
        << "the highlight is brief";
}

TEST_F(SearchDialogTest, AClickOnATitleHitSelectsItsTab) {
    open({stored("Groceries", 2, 100, [](int i) { return "milk " + std::to_string(i); }),
          stored("Holiday in Ærø", 40, 200, [](int i) { return "day " + std::to_string(i); })});
    SearchDialog* dialog = find("AERO");
    ASSERT_EQ(dialog->hits().size(), 1u);
    EXPECT_FALSE(dialog->hits()[0].message_index.has_value());
    EXPECT_EQ(dialog->list()->item(0)->data(HitSenderRole).toString(), "");
    const QRect row = dialog->list()->visualItemRect(dialog->list()->item(0));
    QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    EXPECT_EQ(window->pageAt(1)->view()->highlightedMessage(), -1);

    // A conversation deleted since: its hit shows nothing and changes nothing.
    SearchHit gone = dialog->hits()[0];
    window->removeConversationTab(1);
    EXPECT_FALSE(showSearchHit(*window, gone));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
}

// Go to Conversation (Ctrl+K): newest activity first; the typed words in order, case and accents
// ignored; Up and Down from the field; Return shows the tab.
TEST_F(SearchDialogTest, GoToConversationFindsATitleAndReturnShowsItsTab) {
    const auto words = [](int i) { return "word " + std::to_string(i); };
    open({stored("Plans for the trip", 2, 100, words), stored("Holiday in Ærø", 2, 300, words),
          stored("Groceries", 2, 200, words)});
    const auto id = [&](int tab) { return window->tabs()->conversationAt(tab); };
    QTest::keyClick(window->input(), Qt::Key_K, Qt::ControlModifier);
    auto* dialog = window->findChild<GoToDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Go to Conversation");
    using Ids = std::vector<std::string>;
    EXPECT_EQ(dialog->shownIds(), (Ids{id(1), id(2), id(0)}));
    const auto typed = [&](const char* text) {
        dialog->filter()->clear();
        QTest::keyClicks(dialog->filter(), text);
        return dialog->shownIds();
    };
    EXPECT_EQ(typed("AERO"), (Ids{id(1)}));
    EXPECT_EQ(typed("plan trip"), (Ids{id(0)}));
    EXPECT_EQ(typed("trip plan"), Ids{});
    QTest::keyClick(dialog->filter(), Qt::Key_Return);  // nothing to take: stays open
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(typed("r"), (Ids{id(1), id(2), id(0)}));
    QTest::keyClick(dialog->filter(), Qt::Key_Down);
    QTest::keyClick(dialog->filter(), Qt::Key_Return);
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<GoToDialog*>() == nullptr; }, 5000));
}

TEST_F(SearchDialogTest, TypingFastShowsOnlyTheLastQuerysHits) {
    std::vector<Conversation> many;
    for (int c = 0; c < 200; ++c)
        many.push_back(stored("Chat " + std::to_string(c), 40, 100 * c, [c](int i) {
            return "message " + std::to_string(i) + " in chat " + std::to_string(c) +
                   (i == 3 ? " about a quokka" : " about nothing much");
        }));
    open(std::move(many));
    SearchDialog* dialog = openSearch(*window);
    QStringList shown;
    QObject::connect(dialog, &SearchDialog::resultsShown, dialog,
                     [&] { shown << dialog->shownQuery(); });
    QTest::keyClicks(dialog->field(), "about a quokka");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(shown, QStringList{"about a quokka"}) << "no earlier query's hits were shown";
    EXPECT_EQ(dialog->hits().size(), 200u);
    EXPECT_EQ(dialog->status()->text(), "200 results");
    for (const SearchHit& hit : dialog->hits())
        EXPECT_NE(hit.snippet.find("about a quokka"), std::string::npos) << hit.snippet;
    // Newest first: the last chat's message comes first.
    EXPECT_EQ(dialog->hits().front().conversation_title, "Chat 199");

    QTest::keyClicks(dialog->field(), "s");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
    EXPECT_EQ(dialog->status()->text(), "No results");
    EXPECT_EQ(dialog->list()->count(), 0);
}

}  // namespace
}  // namespace quorvel::ui
