// Writing in the main window against a real chat service on loopback: the multi-line message
// field, one answer at a time per conversation with Send turned Stop, a draft per conversation,
// and notifications only for answers the user is not looking at.
#include <gtest/gtest.h>

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "core/state/versions.h"
#include "fixtures/stream_server.h"
#include "support/chat_stream.h"
#include "support/null_services.h"
#include "support/recording_view.h"
#include "support/temp_home.h"
#include "ui/chat/InputBar.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

using namespace std::chrono_literals;
using test::Piece;
using test::Script;
namespace cs = test::chat_stream;
using Texts = std::vector<std::string>;

// Builds a two-chunk answer whose first piece carries `pause`, so the turn stays running for about
// that long and a test can type, switch tabs or press Stop while it is still open; only the second
// piece ends the stream with `cs::DONE`.
Script slowAnswer(const std::string& first, const std::string& second,
                  std::chrono::milliseconds pause) {
    return Script{.pieces = {Piece{cs::chunk(first), pause}, Piece{cs::chunk(second) + cs::DONE}}};
}

// Each test gets its own temporary home, loopback stream server and fresh window; members are
// destroyed in reverse order, so `window` goes before `turns`, `state` and the fakes it was
// handed.
class Writing : public testing::Test {
  protected:
    // Every conversation gets id `i` from 1 and the title "Chat i", and the base URL points at the
    // loopback server, so each send in these tests reaches the scripted `server` and nothing else.
    void open(size_t conversations = 1) {
        AppState s;
        s.api_key = "test-key";
        s.settings.api_base_url = server.base_url();
        for (uint32_t i = 1; i <= conversations; ++i) {
            s.conversations.push_back(new_conversation_record(i));
            s.conversations.back().title = "Chat " + std::to_string(i);
        }
        state = make_shared_state(std::move(s));
        window =
            std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
        window->show();
        window->activateWindow();
        // Waiting for activation matters: whether an answer is announced depends on the window
        // being active, so a test must not start before it is.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    MessageField* field() { return window->input(); }
    void type(const QString& text) {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(field(), key, mods);
    }
    std::string conversation(int tab) { return window->tabs()->conversationAt(tab); }
    // Asks the shared `RunningTurns` by the conversation id shown in that tab, so it stays true
    // from the send until the stream ends or is stopped.
    bool running(int tab) { return turns.is_running(conversation(tab)); }
    // "role: text" of each message of request `i`.
    Texts requestHistory(size_t i) {
        Texts out;
        // `at(i)` throws if fewer than `i + 1` requests arrived, which is why callers first wait
        // for `server.received().size()` to reach the count they need.
        const auto body = nlohmann::json::parse(server.received().at(i).body);
        for (const auto& m : body["messages"])
            out.push_back(m["role"].get<std::string>() + ": " + m["content"].get<std::string>());
        return out;
    }

    ConversationView* view() { return window->selectedPage()->view(); }
    // The items of the context menu of message `row`; `choose` triggers one of them.
    QStringList menuAt(int row, const QString& choose = {}) {
        ConversationView* v = view();
        // Laying a message out may move the ones around it: wait until its place holds.
        QRect place = v->messageRect(row);
        // `QTRY_VERIFY` returns from its enclosing function on failure, and `menuAt` returns a
        // list, so the check runs inside a void lambda that is called at once.
        [&] {
            // Each try stores the new rectangle and compares it with the previous read: two equal
            // reads in a row, such as (0,40 300x60) then (0,40 300x60), mean the layout has
            // settled.
            QTRY_VERIFY([&] {
                const QRect before = std::exchange(place, v->messageRect(row));
                return before == place;
            }());
        }();
        const QPoint at = place.center();
        // The event is sent straight to the viewport at the bubble's centre, as a right click
        // would be, with the matching global position for the popup.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, v->viewport()->mapToGlobal(at));
        QApplication::sendEvent(v->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // An empty list means the view opened no popup for that spot.
        if (!menu) return {};
        QStringList items;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            items << action->text();
            if (action->text() == choose) chosen = action;
        }
        // The menu is closed before the chosen action fires, so whatever the action does runs with
        // no popup still open.
        menu->close();
        if (chosen) chosen->trigger();
        return items;
    }
    // Reads the saved state rather than the view, marking error replies with an "error " prefix,
    // so tests can compare what is kept against what is shown.
    Texts stored(int tab = 0) {
        return with_state_read(state, [tab](const AppState& s) {
            Texts out;
            // Uses the tab number as the index into the state's conversations; `open()` adds them
            // in the same order.
            for (const Message& m : s.conversations[static_cast<size_t>(tab)].messages)
                out.push_back(std::string(m.error ? "error " : "") + m.content);
            return out;
        });
    }
    // The texts of the selected page's messages, error replies marked.
    Texts shown() {
        Texts out;
        for (int i = 0; i < view()->messageCount(); ++i)
            out.push_back(std::string(view()->isError(i) ? "error " : "") +
                          view()->messageSource(i));
        return out;
    }

    test::TempHome home;
    test::StreamServer server;
    test::RecordingNotifier notifier;
    test::NoSecrets secrets;
    test::NoOpener opener;
    RunningTurns turns;  // before the window: the window waits for its turns when destroyed
    SharedState state;
    std::unique_ptr<MainWindow> window;

    // Resetting here destroys the window while `turns` and the server are still alive, before the
    // members fall out of scope.
    void TearDown() override { window.reset(); }
};

TEST_F(Writing, ShiftReturnBreaksTheLineAndTheFieldGrowsToEightLines) {
    // One scripted reply serves the single send in this test.
    server.set_script(Script{.pieces = {{cs::content_stream("ok")}}});
    open();
    EXPECT_EQ(field()->placeholderText(), "Type a message...");
    // The empty field's height is the baseline that growth and shrinking are measured against.
    const int oneLine = field()->height();
    type("line one");
    press(Qt::Key_Return, Qt::ShiftModifier);
    type("line two");
    EXPECT_EQ(field()->text(), "line one\nline two");
    EXPECT_GT(field()->height(), oneLine);
    press(Qt::Key_Return);
    // Return without Shift sends; the test waits for the request instead of assuming the send was
    // synchronous.
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{1}, 5000);
    EXPECT_EQ(requestHistory(0), (Texts{"user: line one\nline two"}));
    EXPECT_TRUE(field()->text().isEmpty());
    // The field shrinks back to one line once the sent text is cleared, which may take a layout
    // pass, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(field()->height(), oneLine, 2000);

    // A long paste keeps its line breaks; the field stops growing at eight lines and scrolls.
    QStringList lines;
    // 300 lines is far beyond the eight-line cap, so the height must stop growing and the scroll
    // bar must appear.
    for (int i = 1; i <= 300; ++i) lines << QStringLiteral("pasted line %1").arg(i);
    QGuiApplication::clipboard()->setText(lines.join('\n'));
    field()->setFocus();
    field()->paste();
    EXPECT_EQ(field()->text(), lines.join('\n'));
    const int tallest = field()->height();
    // More than four and fewer than nine one-line heights: grown well past one line, yet held near
    // the eight-line limit.
    EXPECT_GT(tallest, oneLine * 4);
    EXPECT_LT(tallest, oneLine * 9);
    EXPECT_TRUE(field()->verticalScrollBar()->isVisible());
    // The window keeps room for the conversation above the bar.
    EXPECT_GT(window->selectedPage()->height(), window->height() / 2);
    // Eight lines exactly: as tall as with 300.
    field()->setText(lines.mid(0, MessageField::MAX_VISIBLE_LINES).join('\n'));
    EXPECT_EQ(field()->height(), tallest);
    // The scroll bar hides only after relayout, so its disappearance is awaited rather than read
    // at once.
    QTRY_VERIFY_WITH_TIMEOUT(!field()->verticalScrollBar()->isVisible(), 2000);
    EXPECT_EQ(field()->verticalScrollBar()->maximum(), 0) << "all eight lines in view";
}

TEST_F(Writing, OneAnswerAtATimePerConversationOthersSendFreely) {
    // The 1500 ms pause keeps the first conversation's turn open while the rest of the test types
    // and switches tabs.
    server.set_script(slowAnswer("First ", "answer", 1500ms));
    open(2);
    QPushButton* button = window->sendButton();
    type("first");
    press(Qt::Key_Return);
    ASSERT_TRUE(running(0));
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Stop"), 2000);

    // A second message waits in the field: neither Return nor Ctrl+Return sends it.
    type("second");
    press(Qt::Key_Return);
    press(Qt::Key_Return, Qt::ControlModifier);
    // Both presses left the text in place, so nothing was sent while the answer was running.
    EXPECT_EQ(field()->text(), "second");

    // The other conversation sends while the first answer runs.
    window->tabs()->setCurrentIndex(1);
    // The button reflects the selected conversation: tab 1 has no turn yet, so it reads Send while
    // tab 0's answer still runs.
    EXPECT_EQ(button->text(), "Send");
    type("elsewhere");
    press(Qt::Key_Return);
    EXPECT_TRUE(running(1));
    EXPECT_EQ(button->text(), "Stop");
    window->tabs()->setCurrentIndex(0);
    EXPECT_EQ(field()->text(), "second") << "each conversation keeps its own draft";

    QTRY_VERIFY_WITH_TIMEOUT(!running(0) && !running(1), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QString("Send"), 2000);
    // Exactly two requests: the two blocked presses on tab 0 sent nothing.
    ASSERT_EQ(server.received().size(), 2u);
    // With the turn done, plain Return now sends the draft "second" that waited in the field.
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{3}, 5000);
    // The new request carries the whole finished exchange before the new message.
    EXPECT_EQ(requestHistory(2), (Texts{"user: first", "assistant: First answer", "user: second"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    const auto stored = with_state_read(state, [](const AppState& s) {
        Texts out;
        for (const Message& m : s.conversations[0].messages) out.push_back(m.content);
        return out;
    });
    // Both conversations share one script, so the third request is answered "First answer" too,
    // giving the repeated last entry.
    EXPECT_EQ(stored, (Texts{"first", "First answer", "second", "First answer"}));
}

TEST_F(Writing, TheButtonStopsTheSelectedConversationsAnswer) {
    // The 20 s pause means the second chunk cannot arrive before Stop is pressed.
    server.set_script(slowAnswer("Partial", " never sent", 20s));
    open();
    type("go");
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(window->sendButton()->text(), QString("Stop"), 2000);
    // Gives the stream time to get under way, so Stop interrupts an answer in progress.
    QTest::qWait(200);
    QTest::mouseClick(window->sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->sendButton()->text(), QString("Send"), 2000);
    // The message was already sent, so stopping leaves nothing behind in the field.
    EXPECT_TRUE(field()->text().isEmpty());
}

TEST_F(Writing, DraftsStayWithTheirConversation) {
    server.set_script(Script{.pieces = {{cs::content_stream("ok")}}});
    open(3);
    type("draft one");
    window->tabs()->setCurrentIndex(1);
    EXPECT_TRUE(field()->text().isEmpty());
    type("draft two");
    window->tabs()->setCurrentIndex(2);
    EXPECT_TRUE(field()->text().isEmpty());
    window->tabs()->setCurrentIndex(0);
    EXPECT_EQ(field()->text(), "draft one");
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{1}, 5000);
    EXPECT_EQ(requestHistory(0), (Texts{"user: draft one"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    window->tabs()->setCurrentIndex(1);
    EXPECT_EQ(field()->text(), "draft two");
}

TEST_F(Writing, AnAnswerIsAnnouncedOnlyWhenTheUserIsNotLookingAtIt) {
    // The answer is Markdown (a heading, bold text and code), so the notification can be checked
    // for plain text.
    server.set_script(slowAnswer("# Plan\\n\\n- **first** step\\n", "- second `step`", 600ms));
    open(2);
    // Looked at: the window is active and shows the conversation.
    type("one");
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    // The window was active and tab 0 selected throughout, so nothing is announced.
    EXPECT_TRUE(notifier.sent().empty());

    // Another tab selected meanwhile: announced, as plain text.
    type("two");
    press(Qt::Key_Return);
    // The tab changes right after sending, inside the 600 ms pause, so the answer finishes while
    // the user looks elsewhere.
    window->tabs()->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.sent().size(), size_t{1}, 10000);
    const std::string sent = notifier.sent()[0];
    // `rfind(prefix, 0) == 0` tests that the text starts with the prefix; "Plan" is the heading
    // with its `#` removed.
    EXPECT_EQ(sent.rfind("Quorvel responded | Plan", 0), 0u) << sent;
    EXPECT_NE(sent.find("first step"), std::string::npos) << sent;
    for (const char* marker : {"#", "**", "`"})
        EXPECT_EQ(sent.find(marker), std::string::npos) << sent;

    // Another window active: announced although the tab is selected.
    window->tabs()->setCurrentIndex(0);
    // A second top-level widget takes activation, so the main window is inactive even though tab 0
    // is selected.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClicks(field(), "three");
    // The send is started through the window's method directly rather than with a key press.
    window->sendMessage();
    QTRY_COMPARE_WITH_TIMEOUT(notifier.sent().size(), size_t{2}, 10000);
}

Script failure() {
    // A non-chunked HTTP 500 with a JSON body, so the turn fails instead of streaming.
    return Script{.status = 500,
                  .content_type = "application/json",
                  .pieces = {{R"({"error":"down"})"}},
                  .chunked = false};
}

TEST_F(Writing, AFailureShowsAsAnErrorWithRetryAndIsNeverSentBack) {
    // Scripts are used in order: the first request fails and the retry gets "Fine now".
    server.set_scripts({failure(), Script{.pieces = {{cs::content_stream("Fine now")}}}});
    open();
    type("hello");
    press(Qt::Key_Return);
    // Two messages: the user's "hello" and the error reply in row 1.
    QTRY_VERIFY_WITH_TIMEOUT(!running(0) && view()->messageCount() == 2, 10000);
    ASSERT_TRUE(view()->isError(1));
    EXPECT_EQ(view()->messageSender(1), "Not answered");
    EXPECT_EQ(view()->messageSource(1).rfind("Error: API error 500", 0), 0u);
    EXPECT_TRUE(notifier.sent().empty()) << "a failure is not an answer";
    QPushButton* retry = view()->retryButton();
    QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible(), 2000);
    EXPECT_TRUE(view()->messageRect(1).contains(retry->geometry())) << "on the error's bubble";
    // Retry is offered on the error's menu only, not on the user's message.
    EXPECT_EQ(menuAt(1).count(QStringLiteral("Retry")), 1);
    EXPECT_EQ(menuAt(0).count(QStringLiteral("Retry")), 0);

    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{2}, 5000);
    // The retry request holds only the user's message; the error reply is not sent back.
    EXPECT_EQ(requestHistory(1), (Texts{"user: hello"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (Texts{"hello", "Fine now"}), 5000);
    EXPECT_EQ(stored(), (Texts{"hello", "Fine now"})) << "the error replaced by the answer";
    EXPECT_FALSE(view()->retryButton()->isVisible()) << "the answer is last now";

    // An error kept from before is left out of the next request, and stays in the file.
    server.set_scripts({failure(), Script{.pieces = {{cs::content_stream("Later")}}}});
    type("again");
    press(Qt::Key_Return);
    // Four messages now: hello, Fine now, again and the new error.
    QTRY_VERIFY_WITH_TIMEOUT(!running(0) && view()->messageCount() == 4, 10000);
    type("and once more");
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{4}, 5000);
    // With the error dropped, two user messages follow each other in the request.
    EXPECT_EQ(requestHistory(3),
              (Texts{"user: hello", "assistant: Fine now", "user: again", "user: and once more"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    // Row 3 is still the error in saved state, though the request left it out.
    EXPECT_EQ(stored().at(3).rfind("error Error: API error 500", 0), 0u);
}

TEST_F(Writing, RegenerateAsksAgainAndKeepsTheEarlierAnswerAsAVersion) {
    // Three scripts, one for the first answer and one for each regeneration.
    server.set_scripts({Script{.pieces = {{cs::content_stream("First")}}},
                        Script{.pieces = {{cs::content_stream("Second")}}},
                        Script{.pieces = {{cs::content_stream("Third")}}}});
    open();
    type("question");
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!running(0) && view()->messageCount() == 2, 10000);
    EXPECT_EQ(menuAt(0).count(QStringLiteral("Regenerate")), 0) << "only on the last answer";

    menuAt(1, QStringLiteral("Regenerate"));
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{2}, 5000);
    // Regenerating sends the history up to the question, without the answer being replaced.
    EXPECT_EQ(requestHistory(1), (Texts{"user: question"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (Texts{"question", "Second"}), 5000);

    // Ctrl+R in the conversation does the same.
    QTest::keyClick(field(), Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{3}, 5000);
    EXPECT_EQ(requestHistory(2), (Texts{"user: question"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (Texts{"question", "Third"}), 5000);
    const size_t versions = with_state_read(
        state, [](const AppState& s) { return version_count(s.conversations[0].messages[1]); });
    // Three versions of row 1: "First", "Second" and "Third".
    EXPECT_EQ(versions, 3u);
    EXPECT_EQ(stored(), (Texts{"question", "Third"}));
}

TEST_F(Writing, EditPutsTheMessageInTheFieldAndResendingReplacesWhatFollowed) {
    // A1 and A2 answer the two sends; B answers the edited resend.
    server.set_scripts({Script{.pieces = {{cs::content_stream("A1")}}},
                        Script{.pieces = {{cs::content_stream("A2")}}},
                        Script{.pieces = {{cs::content_stream("B")}}}});
    open();
    for (const char* text : {"one", "two"}) {
        type(text);
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    }
    // Four messages: one, A1, two, A2.
    QTRY_COMPARE_WITH_TIMEOUT(view()->messageCount(), 4, 5000);
    EXPECT_EQ(menuAt(1).count(QStringLiteral("Edit")), 0) << "only on the user's messages";

    // Editing row 0 loads its text into the field and shows the bar's note.
    menuAt(0, QStringLiteral("Edit"));
    EXPECT_EQ(field()->text(), "one");
    // The note belongs to the `InputBar` that holds the field.
    auto* bar = qobject_cast<InputBar*>(field()->parentWidget());
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->note()->isVisible());
    type(" more");
    // Answers follow the message: the user is asked first. Cancel keeps everything.
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box->button(QMessageBox::Cancel)->click();
    });
    press(Qt::Key_Return);
    // Cancel sent nothing and kept the edited text in the field.
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(field()->text(), "one more");
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box->button(QMessageBox::Yes)->click();
    });
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), size_t{3}, 5000);
    // Only the edited message is sent; the answers and messages after it are dropped from the
    // request.
    EXPECT_EQ(requestHistory(2), (Texts{"user: one more"}));
    QTRY_VERIFY_WITH_TIMEOUT(!running(0), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (Texts{"one more", "B"}), 5000);
    // Saved state now holds just the edited message and its new answer.
    EXPECT_EQ(stored(), (Texts{"one more", "B"}));
    const size_t versions = with_state_read(
        state, [](const AppState& s) { return version_count(s.conversations[0].messages[0]); });
    EXPECT_EQ(versions, 2u) << "the replaced messages are kept as a version";
    // Sending the edit ends edit mode, so the note is hidden.
    EXPECT_FALSE(bar->note()->isVisible());

    // Up in the empty field takes the last message of the user; Escape leaves it. (The question
    // box gives the window back through the window manager, which offscreen has none of.)
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field()->setFocus();
    // With the field empty, Up loads the user's last message for editing.
    press(Qt::Key_Up);
    EXPECT_EQ(field()->text(), "one more");
    EXPECT_TRUE(bar->note()->isVisible());
    // Escape leaves edit mode, clearing the field and hiding the note.
    press(Qt::Key_Escape);
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_FALSE(bar->note()->isVisible());
}

}  // namespace
}  // namespace quorvel::ui
