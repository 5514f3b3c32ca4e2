// The main window against a real chat service on loopback: sending, live answers, routing to
// the conversation a message came from, Stop, quitting, and the program-wide send keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <ctime>
#include <filesystem>

#include "core/state/paths.h"
#include "fixtures/stream_server.h"
#include "page_text.h"
#include "support/chat_stream.h"
#include "support/null_services.h"
#include "support/recording_view.h"
#include "support/temp_home.h"
#include "ui/app/keyboard_commands.h"
#include "ui/app/quit.h"
#include "ui/app/quit_steps.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"
#include "ui/render/text_document.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

using test::seen;

using test::NoSecrets;
using test::RecordingOpener;

using namespace std::chrono_literals;
using test::Piece;
using test::Script;
namespace cs = test::chat_stream;

// The heights of the lines of ink in `area` of a render of `widget`, top to bottom.
std::vector<int> inkLines(QWidget* widget, const QRect& area) {
    // grab() renders at the screen's device pixel ratio, so each logical point is scaled by that
    // ratio before its pixel is read, while `area` and the returned heights stay in logical rows.
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    std::vector<int> lines;
    int run = 0;
    // The loop runs one row past the bottom so that a run reaching the last row is still closed
    // and pushed. On that extra row the inner loop's `y <= area.bottom()` guard stops it reading,
    // so `ink` stays false. Example: ink on rows 3 to 5 of an area ending at row 5 gives {3} at y
    // = 6.
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink && y <= area.bottom(); ++x)
            ink = qGray(image.pixel(QPoint(x, y) * ratio)) < 128;
        // Consecutive ink rows make one line; a row without ink ends it. So two text lines with no
        // blank row between them would count as one.
        if (ink) {
            ++run;
        } else if (run > 0) {
            lines.push_back(run);
            run = 0;
        }
    }
    return lines;
}

// Builds the record for `number` and then sets its title and messages, in the given order.
Conversation stored(std::string title, std::vector<std::pair<MessageRole, std::string>> messages,
                    uint32_t number) {
    Conversation c = new_conversation_record(number);
    c.title = std::move(title);
    for (auto& [role, text] : messages) c.messages.push_back(new_message(role, text));
    return c;
}

/// An answer streamed in two halves with `pause` between them.
Script slowAnswer(const std::string& first, const std::string& second,
                  std::chrono::milliseconds pause) {
    // The first piece is sent and then held for `pause`. The second piece carries the rest and the
    // DONE marker, so the stream ends right after it.
    return Script{.pieces = {Piece{cs::chunk(first), pause}, Piece{cs::chunk(second) + cs::DONE}}};
}

class MainWindowTest : public testing::Test {
  protected:
    // The state gets a key and a base URL on the loopback server, so every send from the window
    // reaches `server`. Waiting until the window is exposed lets later grabs and clicks work.
    void open(std::vector<Conversation> conversations = {}) {
        AppState s;
        s.api_key = "test-key";
        s.settings.api_base_url = server.base_url();
        s.conversations = std::move(conversations);
        state = make_shared_state(std::move(s));
        window =
            std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Focus moves to the input first, as a user's would, so handling that depends on focus sees
    // the input as the focused widget.
    void type(const QString& text) {
        window->input()->setFocus();
        QTest::keyClicks(window->input(), text);
    }
    // Reads under the state's read access. An unknown id gives an empty list instead of a failure.
    std::vector<Message> messagesOf(const std::string& id) {
        return with_state_read(state, [&](const AppState& s) {
            for (const auto& c : s.conversations)
                if (c.id == id) return c.messages;
            return std::vector<Message>{};
        });
    }

    // Members are destroyed in reverse order. So `window` goes before `state` and `turns`, and
    // `home` goes last, after everything that might still write under it.
    test::TempHome home;
    test::StreamServer server;
    test::RecordingNotifier notifier;
    NoSecrets secrets;
    RecordingOpener opener;
    RunningTurns turns;  // before the window: the window waits for its turns when destroyed
    SharedState state;
    std::unique_ptr<MainWindow> window;

    // The window is destroyed here while the server, services and turns it uses are all still
    // alive.
    void TearDown() override { window.reset(); }
};

TEST_F(MainWindowTest, FromTypingToTheStoredFormattedAnswer) {
    // The backslash-n pairs go into the stream as escape sequences. The answer they decode to has
    // real line feeds, as the expected text below shows.
    server.set_script(slowAnswer("# Plan\\n\\n- first step\\n", "- second step\\n", 400ms));
    open();
    // Registers the program's quit steps on `turns`, so closing the window at the end goes through
    // the real quit path.
    addProgramQuitSteps(turns);
    ConversationPage* page = window->selectedPage();
    ASSERT_NE(page, nullptr);
    const std::string id = page->conversationId();

    // The spaces around the text are trimmed before sending, as both the log line and the bubble
    // show.
    type("  hello there  ");
    // Only stderr written while Return is handled is captured, so the log holds just the send's
    // output.
    testing::internal::CaptureStderr();
    QTest::keyClick(window->input(), Qt::Key_Return);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("[MACOS] Message sent: hello there\n"), std::string::npos) << log;
    EXPECT_TRUE(window->input()->text().isEmpty());
    // Right after sending there are two bubbles: the user's message and the placeholder that waits
    // for the answer.
    EXPECT_EQ(seen(page), (std::vector<std::string>{"You: hello there", "[Thinking...] "}));
    ConversationView* view = page->view();
    EXPECT_TRUE(view->isFromUser(0));

    // The first half shows while the second is still on its way.
    QTRY_VERIFY_WITH_TIMEOUT(view->hasLiveText(), 5000);
    // The 400 ms pause holds back the second half, so this sees the first half alone.
    EXPECT_NE(seen(page).back().find("first step"), std::string::npos);

    QTRY_VERIFY_WITH_TIMEOUT(!view->hasProgress(), 5000);
    ASSERT_EQ(view->messageCount(), 2);
    EXPECT_EQ(view->messageSender(1), "Quorvel");
    EXPECT_FALSE(view->isFromUser(1));
    // As shown: the formatted text, as the answer's own document shows it.
    QTextDocument shown;
    // The expected text comes from the same answer renderer, not written out by hand. That shows
    // the window uses it, while the next check pins the bullets.
    set_answer_text(shown, "# Plan\n\n- first step\n- second step\n");
    EXPECT_EQ(view->messageText(1), shownText(shown));
    EXPECT_TRUE(
        view->messageText(1).contains(QString::fromUtf8("\u2022 first step\n\u2022 second step")));
    // The heading is drawn larger than the items below it.
    const std::vector<int> lines = inkLines(view->viewport(), view->messageTextRect(1));
    // Three ink lines: the heading and the two items. The blank line between them adds a gap but
    // no ink.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GT(lines[0], lines[1]);

    // Closing the window quits and writes the conversation without the ten-second wait.
    window->close();
    // Closing runs the quit steps added above, so the stored file already holds both the question
    // and the whole answer.
    EXPECT_TRUE(isQuitting());
    const Conversation saved =
        with_state_read(state, [&](const AppState& s) { return s.conversations.front(); });
    const std::string file = test::TempHome::read(conversation_file_path(saved));
    EXPECT_NE(file.find("hello there"), std::string::npos);
    EXPECT_NE(file.find("second step"), std::string::npos);
}

TEST_F(MainWindowTest, OpensStoredConversationsOrTodaysEmptyOne) {
    open({stored("Plans & ideas",
                 {{MessageRole::System, "be brief"},
                  {MessageRole::User, "hi"},
                  {MessageRole::Assistant, "**hello**"}},
                 1),
          stored("Second", {}, 2)});
    ASSERT_EQ(window->tabs()->count(), 2);
    // A tab label doubles the ampersand so that Qt shows it as a character, not as a mnemonic
    // marker.
    EXPECT_EQ(window->tabs()->tabText(0), "Plans && ideas");
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    // The first tab is selected, and its conversation is the one the state marks as current.
    EXPECT_EQ(window->pageAt(0)->conversationId(),
              with_state_read(state, [](const AppState& s) { return *s.current_conversation_id; }));
    // Stored messages are shown by role. The assistant's bold markers are rendered, so `seen` gets
    // the plain word.
    EXPECT_EQ(seen(window->pageAt(0)),
              (std::vector<std::string>{"System: be brief", "You: hi", "Quorvel: hello"}));
    // Index 1 is "hi". Index 0 is the system message, which is not from the user either.
    EXPECT_TRUE(window->pageAt(0)->view()->isFromUser(1));
    EXPECT_FALSE(window->pageAt(0)->view()->isFromUser(2));
    window.reset();

    // With no stored conversations the window makes one, titled with the local date.
    open();
    // 16 bytes holds YYYY-MM-DD and its terminating NUL, which need 11.
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    ASSERT_EQ(window->tabs()->count(), 1);
    EXPECT_EQ(window->tabs()->tabText(0).toStdString(), today);
    EXPECT_TRUE(seen(window->pageAt(0)).empty());
    // The new empty conversation is not written: the directory is either missing or has nothing in
    // it.
    EXPECT_FALSE(std::filesystem::exists(conversations_dir()) &&
                 !std::filesystem::is_empty(conversations_dir()));
}

// A clicked link in an answer opens through the program's URL opener, a web or mail address
// only; any other is shown and left alone.
TEST_F(MainWindowTest, ClickedLinksOpenThroughTheUrlOpener) {
    open({stored("Links",
                 {{MessageRole::User, "where?"},
                  {MessageRole::Assistant,
                   "[local](file:///etc/passwd)\n\n[site](https://example.org/a_b)\n\n"
                   "[mail](mailto:me@example.org)\n"}},
                 1)});
    ConversationView* view = window->selectedPage()->view();
    ASSERT_EQ(view->messageCount(), 2);
    // Each row of the answer's text is probed 4 px in from its left edge. Each anchor found is
    // clicked once, the first time it is hit.
    const QRect text = view->messageTextRect(1);
    QStringList clicked;
    for (int y = text.top(); y < text.bottom(); ++y) {
        const QPoint at(text.left() + 4, y);
        const QString anchor = view->hitTest(at).anchor;
        if (anchor.isEmpty() || clicked.contains(anchor)) continue;
        clicked << anchor;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // All three links are found and clicked, but only the https and mailto ones reach the opener;
    // the file link does not.
    EXPECT_EQ(clicked.size(), 3);
    EXPECT_EQ(opener.urls,
              (std::vector<std::string>{"https://example.org/a_b", "mailto:me@example.org"}));
}

// Many stored conversations: each tab's page is filled when its tab is first selected, with the
// same bubbles an eagerly built page would show, and the tabs look as if added one by one.
TEST_F(MainWindowTest, ManyStoredConversationsFillTheirPagesWhenFirstSelected) {
    std::vector<Conversation> conversations;
    std::vector<std::vector<std::string>> expected;
    // 300 conversations of 30 messages each. Every seventh title (7, 14, …) ends in " & more" to
    // check the label escaping on a long list.
    for (uint32_t n = 1; n <= 300; ++n) {
        std::vector<std::pair<MessageRole, std::string>> messages;
        expected.emplace_back();
        for (int i = 0; i < 30; ++i) {
            // Even indexes are the user's and odd ones the assistant's, so `expected` mirrors the
            // labels `seen` gives.
            const bool mine = i % 2 == 0;
            const std::string text = "m" + std::to_string(i) + " of " + std::to_string(n);
            messages.emplace_back(mine ? MessageRole::User : MessageRole::Assistant, text);
            expected.back().push_back((mine ? "You: " : "Quorvel: ") + text);
        }
        conversations.push_back(
            stored("Chat " + std::to_string(n) + (n % 7 ? "" : " & more"), std::move(messages), n));
    }
    open(std::move(conversations));

    ASSERT_EQ(window->tabs()->count(), 300);
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    // Only the selected tab has a page; a tab never shown is a tab, not a widget.
    EXPECT_EQ(window->tabs()->pageHolder()->findChildren<ConversationPage*>().size(), 1);
    ASSERT_NE(window->tabs()->madePage(0), nullptr);
    for (int tab = 1; tab < 300; ++tab) ASSERT_EQ(window->tabs()->madePage(tab), nullptr) << tab;
    QTabBar* bar = window->tabs()->tabBar();
    // The reference bar gets its labels one at a time with addTab. Matching its tab sizes shows
    // the bulk fill lays the tabs out the same way.
    QTabBar reference;  // the same labels added one at a time
    reference.setDocumentMode(true);
    for (int i = 0; i < bar->count(); ++i) {
        EXPECT_EQ(bar->tabText(i).toStdString(),
                  "Chat " + std::to_string(i + 1) + ((i + 1) % 7 ? "" : " && more"));
        reference.addTab(bar->tabText(i));
    }
    // The reference has the same width as the real bar and is shown, so its tab rects are laid out
    // for the same space.
    reference.resize(bar->size());
    reference.show();
    for (int i = 0; i < bar->count(); ++i) {
        EXPECT_TRUE(bar->isTabVisible(i));
        EXPECT_EQ(bar->tabRect(i).size(), reference.tabRect(i).size()) << i;
    }

    // The first, second and last tabs. pageAt gives the page without loading it; selecting the tab
    // loads it before setCurrentIndex returns.
    for (int tab : {0, 1, 299}) {
        EXPECT_EQ(window->pageAt(tab)->conversationId(),
                  with_state_read(state, [tab](const AppState& s) {
                      return s.conversations[static_cast<size_t>(tab)].id;
                  }));
        if (tab != 0) {
            EXPECT_FALSE(window->pageAt(tab)->view()->isLoaded()) << tab;
        }
        window->tabs()->setCurrentIndex(tab);
        ConversationPage* page = window->selectedPage();
        ASSERT_EQ(page, window->pageAt(tab));
        ASSERT_TRUE(page->view()->isLoaded()) << tab;  // read before selecting returns
        EXPECT_EQ(seen(page), expected[static_cast<size_t>(tab)]) << tab;
    }
    // Tab 2 was never touched, so its page is still not loaded.
    EXPECT_FALSE(window->pageAt(2)->view()->isLoaded());
}

// A long list opens its first tabs before the window's first paint and the rest right after it,
// by themselves. The first picture is the one the whole list gives, and every way in (the
// accessors, the tab keys) sees the whole list even before the rest have opened.
TEST_F(MainWindowTest, ManyTabsOpenTheRestAfterTheFirstPictureWhichIsTheSame) {
    constexpr int COUNT = 400;
    const auto many = [] {
        std::vector<Conversation> list;
        for (uint32_t n = 1; n <= COUNT; ++n)
            list.push_back(stored("Chat " + std::to_string(n), {{MessageRole::User, "hi"}}, n));
        return list;
    };
    // Unlike `open`, this has no base URL, since nothing is sent in this test.
    const auto manyState = [&] {
        AppState s;
        s.api_key = "test-key";
        s.conversations = many();
        return make_shared_state(std::move(s));
    };
    state = manyState();
    window = std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
    // The bar comes from findChild, since going through tabs() would open the rest at once.
    auto* bar = window->findChild<QTabBar*>();  // the bar itself: no accessor opens the rest
    ASSERT_NE(bar, nullptr);
    EXPECT_LT(bar->count(), COUNT);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The first picture is taken right after exposure, while the bar may still lack tabs. After
    // all 400 are in, the bar must render the same image.
    const QImage first = bar->grab().toImage();
    QTRY_COMPARE_WITH_TIMEOUT(bar->count(), COUNT, 5000);
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(bar->tabText(i).toStdString(), "Chat " + std::to_string(i + 1));
    EXPECT_EQ(bar->grab().toImage(), first) << "the first picture differs from the whole list's";

    // Before the rest open: the accessors and the tab keys see them all.
    state = manyState();
    window = std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
    installKeyboardCommands(*window);
    bar = window->findChild<QTabBar*>();
    ASSERT_LT(bar->count(), COUNT);
    QShortcut* previous = nullptr;
    for (QShortcut* shortcut : window->findChildren<QShortcut*>())
        if (shortcut->keys().contains(QKeySequence(Qt::CTRL | Qt::Key_PageUp))) previous = shortcut;
    ASSERT_NE(previous, nullptr);
    // Emitting `activated` runs the command directly, without a key event.
    emit previous->activated();  // from the first tab back round to the last
    EXPECT_EQ(bar->count(), COUNT);
    EXPECT_EQ(bar->currentIndex(), COUNT - 1);

    // Reusing `state` is fine here, as nothing has changed it. pageFor on the last conversation
    // must also open the whole list.
    window = std::make_unique<MainWindow>(state, WindowServices{secrets, opener, turns, notifier});
    const std::string last = state->state.conversations.back().id;
    ASSERT_NE(window->pageFor(last), nullptr);
    EXPECT_EQ(window->tabs()->count(), COUNT);
}

// A page made after its conversation changed (an answer stored while its tab was never shown)
// shows the conversation as it is then, each message once.
TEST_F(MainWindowTest, APageMadeLaterShowsItsConversationAsItIsThen) {
    open({stored("First", {{MessageRole::User, "one"}}, 1),
          stored("Second", {{MessageRole::User, "two"}}, 2)});
    // Tab 1 has had no page made yet, so the message appended next can reach it only through the
    // state.
    ASSERT_EQ(window->tabs()->madePage(1), nullptr);
    const std::string second = window->tabs()->conversationAt(1);
    with_state_write(state, [&](AppState& s) {
        append_message(s, second, new_message(MessageRole::Assistant, "stored later"));
    });
    window->tabs()->setCurrentIndex(1);
    ConversationPage* page = window->tabs()->madePage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->conversationId(), second);
    // The stored answer shows once, from the state as it is when the page is made, not twice.
    EXPECT_EQ(seen(page), (std::vector<std::string>{"You: two", "Quorvel: stored later"}));
}

TEST_F(MainWindowTest, TheAnswerLandsInTheTabItWasSentFrom) {
    // The 500 ms pause leaves time to switch tabs before the answer ends.
    server.set_script(slowAnswer("Answer for ", "the first", 500ms));
    open({stored("First", {}, 1), stored("Second", {}, 2)});
    ConversationPage* first = window->pageAt(0);
    ConversationPage* second = window->pageAt(1);
    type("question");
    QTest::mouseClick(window->sendButton(), Qt::LeftButton);
    // The switch happens while the answer is still streaming. The answer must still go to the
    // first page and the first conversation in the state.
    window->tabs()->setCurrentIndex(1);

    QTRY_VERIFY_WITH_TIMEOUT(!first->view()->hasProgress(), 5000);
    EXPECT_EQ(seen(first),
              (std::vector<std::string>{"You: question", "Quorvel: Answer for the first"}));
    EXPECT_TRUE(seen(second).empty());
    EXPECT_EQ(messagesOf(first->conversationId()).size(), 2u);
    EXPECT_TRUE(messagesOf(second->conversationId()).empty());
}

struct StopCase {
    const char* name;
    // `name` gives each instance its test name, and PrintTo shows it in listings.
    std::function<void(MainWindow&, ConversationPage&)> stop;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopTest : public MainWindowTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StoppingMidStreamKeepsTheTextSoFar) {
    // The 20 s pause means the second half never arrives in time, so only stopping can end the
    // turn early.
    server.set_script(slowAnswer("Partial answer", " never sent", 20s));
    open();
    ConversationPage* page = window->selectedPage();
    type("go");
    QTest::keyClick(window->input(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(page->view()->hasLiveText(), 5000);

    const auto asked = std::chrono::steady_clock::now();
    GetParam().stop(*window, *page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->view()->hasProgress(), 10000);
    // Finishing in under 10 s shows that Stop ended the turn instead of waiting out the pause.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);  // the answer would take 20 s
    // The partial text stays as the final answer bubble.
    EXPECT_EQ(seen(page), (std::vector<std::string>{"You: go", "Quorvel: Partial answer"}));
    // A stopped answer leaves no notification with the recording notifier.
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_FALSE(turns.is_running(page->conversationId()));
}

INSTANTIATE_TEST_SUITE_P(Ways, StopTest,
                         testing::Values(StopCase{"StopButton",
                                                  [](MainWindow&, ConversationPage& page) {
                                                      QTest::mouseClick(page.view()->stopButton(),
                                                                        Qt::LeftButton);
                                                  }},
                                         StopCase{"EscapeInTheField",
                                                  [](MainWindow& w, ConversationPage&) {
                                                      // Escape pressed while the input field has focus.
                                                      w.input()->setFocus();
                                                      QTest::keyClick(w.input(), Qt::Key_Escape);
                                                  }}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MainWindowTest, QuittingMidStreamStopsTheTurnAndWritesTheMessage) {
    server.set_script(slowAnswer("Half", " and the rest", 20s));
    open();
    // Quit steps are needed so that close() stops the turn and writes the conversation.
    addProgramQuitSteps(turns);
    ConversationPage* page = window->selectedPage();
    const std::string id = page->conversationId();
    type("keep me");
    QTest::keyClick(window->input(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(page->view()->hasLiveText(), 5000);

    const auto asked = std::chrono::steady_clock::now();
    // close() returns once quitting is done, well before the 20 s pause would end the answer.
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);  // the answer would take 20 s
    EXPECT_FALSE(turns.is_running(id));
    const Conversation saved =
        with_state_read(state, [](const AppState& s) { return s.conversations.front(); });
    const std::string file = test::TempHome::read(conversation_file_path(saved));
    EXPECT_NE(file.find("keep me"), std::string::npos) << file;
    // Updates the stopped turn sent after quitting began never reach the page.
    QTest::qWait(100);
    EXPECT_EQ(seen(page).front(), "You: keep me");
    EXPECT_EQ(seen(page).size(), 2u);
}

struct KeyCase {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class SendKeyTest : public MainWindowTest, public testing::WithParamInterface<KeyCase> {};

// A modal dialog with its own focused field is open. The program-wide key must still send the main
// window's text, exactly once.
TEST_P(SendKeyTest, SendsOnceFromAnotherWindow) {
    server.set_script(Script{.pieces = {Piece{cs::content_stream("ok")}}});
    open();
    ConversationPage* page = window->selectedPage();
    window->input()->setText("from a dialog");

    QDialog dialog(window.get());
    // The dialog owns the field, so the field is freed with it when `dialog` goes out of scope.
    auto* field = new QLineEdit(&dialog);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    field->setFocus();
    QTest::keyClick(field, GetParam().key, GetParam().modifiers);

    // The key did not accept or close the dialog, and it typed nothing into its field.
    EXPECT_TRUE(dialog.isVisible());  // the key did not reach the dialog's default handling
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(window->input()->text().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!page->view()->hasProgress(), 5000);
    EXPECT_EQ(seen(page), (std::vector<std::string>{"You: from a dialog", "Quorvel: ok"}));
    // Exactly one request reached the server, so the key did not also trigger a second send.
    EXPECT_EQ(server.received().size(), 1u);
}

// Ctrl+Return, Meta+Return, and Ctrl+Enter from the keypad, where Qt also reports the keypad
// modifier.
INSTANTIATE_TEST_SUITE_P(
    Keys, SendKeyTest,
    testing::Values(KeyCase{"CtrlReturn", Qt::ControlModifier, Qt::Key_Return},
                    KeyCase{"MetaReturn", Qt::MetaModifier, Qt::Key_Return},
                    KeyCase{"CtrlKeypadEnter", Qt::ControlModifier | Qt::KeypadModifier,
                            Qt::Key_Enter}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, BlankInputDoesNothing) {
    open();
    ConversationPage* page = window->selectedPage();
    // Three spaces trim to nothing.
    type("   ");
    testing::internal::CaptureStderr();
    // Return, the Send button and Ctrl+Return, all three tried on the same blank text.
    QTest::keyClick(window->input(), Qt::Key_Return);
    QTest::mouseClick(window->sendButton(), Qt::LeftButton);
    QTest::keyClick(window->input(), Qt::Key_Return, Qt::ControlModifier);
    const std::string log = testing::internal::GetCapturedStderr();
    // The wait lets any queued send happen before the checks that none did.
    QTest::qWait(100);
    // The field is not cleared, unlike after a real send.
    EXPECT_EQ(window->input()->text(), "   ");
    EXPECT_TRUE(seen(page).empty());
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_FALSE(turns.is_running(page->conversationId()));
    EXPECT_TRUE(server.received().empty());
}

TEST_F(MainWindowTest, ControlsAndLayout) {
    open({stored("One", {}, 1), stored("Two", {}, 2)});
    EXPECT_EQ(window->windowTitle(), "Quorvel Desktop");
    EXPECT_EQ(window->input()->placeholderText(), "Type a message...");
    EXPECT_EQ(window->sendButton()->text(), "Send");
    EXPECT_TRUE(window->sendButton()->isDefault());
    // The "+" button stands on the tab bar's base line: its bottom edge is the line's row.
    const auto inWindow = [this](const QWidget* w) {
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };
    const QRect tabRow = inWindow(window->tabs()->tabBar());
    const QImage shot = window->grab().toImage();
    // A column 20 px inside the tab bar's right end, taken to be clear of the tab labels.
    const int besideTabs = tabRow.right() - 20;
    int baseLine = -1;
    // The base line is the first row, scanning down, whose colour differs from the bar's top row
    // in that column.
    for (int y = tabRow.top(); y <= tabRow.bottom() && baseLine < 0; ++y)
        if (shot.pixelColor(besideTabs, y) != shot.pixelColor(besideTabs, tabRow.top()))
            baseLine = y;
    EXPECT_EQ(inWindow(window->newTabButton()).bottom(), baseLine);
    // The line goes on under the button to the right edge; the button keeps off that edge.
    const int rightEdge = window->width() - 1;
    // At the window's last column the base-line row has the same colour as beside the tabs, so the
    // line runs under the button to the edge.
    EXPECT_EQ(shot.pixelColor(rightEdge, baseLine), shot.pixelColor(besideTabs, baseLine));
    EXPECT_LT(inWindow(window->newTabButton()).right(), rightEdge);
    EXPECT_GT(inWindow(window->newTabButton()).left(), tabRow.right());
    QSignalSpy plus(window.get(), &MainWindow::newConversationRequested);
    QTest::mouseClick(window->newTabButton(), Qt::LeftButton);
    EXPECT_EQ(plus.count(), 1);

    // A right click selects the tab under the pointer and asks for its menu.
    QSignalSpy menu(window.get(), &MainWindow::tabContextMenuRequested);
    QTabBar* bar = window->tabs()->tabBar();
    const QPoint onSecond = bar->tabRect(1).center();
    // A mouse context-menu event at the centre of the second tab, with its global position.
    QContextMenuEvent click(QContextMenuEvent::Mouse, onSecond, bar->mapToGlobal(onSecond));
    QApplication::sendEvent(bar, &click);
    ASSERT_EQ(menu.count(), 1);
    // The signal carries the tab index and then the global position of the click.
    EXPECT_EQ(menu[0][0].toInt(), 1);
    EXPECT_EQ(menu[0][1].toPoint(), bar->mapToGlobal(onSecond));
    EXPECT_EQ(window->tabs()->currentIndex(), 1);

    // The input bar stays along the bottom, full width, at every height.
    for (const QSize size : {QSize(1024, 768), QSize(700, 400), QSize(1400, 1000)}) {
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        // The input's parent is the bar along the bottom.
        QWidget* bar = window->input()->parentWidget();
        const QRect inWindow(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
        EXPECT_EQ(inWindow.bottom(), window->height() - 1) << size.height();
        EXPECT_EQ(inWindow.width(), window->width());
        // The bar's background is a fixed light grey, 0.95 in each channel.
        EXPECT_EQ(bar->palette().color(QPalette::Window), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
        EXPECT_TRUE(window->input()->isVisible());
    }
}

}  // namespace
}  // namespace quorvel::ui
