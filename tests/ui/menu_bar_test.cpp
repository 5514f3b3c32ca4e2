// The menu bar on a real window: its items, their shortcuts, the Edit commands on the focused
// field, and Clear API Key against the session's real keyring.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "login_support.h"
#include "modal_driver.h"
#include "ui/app/menu_bar.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::test {
namespace {

// One counter per command, each raised only by its own callback.
struct Counts {
    int preferences = 0, newChat = 0, clearApiKey = 0, quit = 0, exportConversation = 0, find = 0,
        changeApiKey = 0, goTo = 0;
};

class MenuBarTest : public testing::Test {
  protected:
    // A window with one line edit is enough for the shortcuts and Edit commands. Each callback
    // raises a different counter, so a callback wired to the wrong item shows up as a wrong count.
    void SetUp() override {
        auto* content = new QWidget(&window);
        auto* layout = new QVBoxLayout(content);
        field = new QLineEdit(content);
        layout->addWidget(field);
        window.setCentralWidget(content);
        menu = ui::installMenuBar(
            &window, {[this] { ++counts.preferences; }, [this] { ++counts.newChat; },
                      [this] { ++counts.clearApiKey; }, [this] { ++counts.quit; },
                      [this] { ++counts.exportConversation; }, [this] { ++counts.find; },
                      [this] { ++counts.changeApiKey; }, [this] { ++counts.goTo; }});
        window.show();
        window.activateWindow();
        // The window must be active before focus is set and window-wide shortcuts can fire.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }
    // Matches the item's text exactly, ellipsis character included. A missing title records a
    // non-fatal failure and returns null.
    QAction* action(const QString& title) const {
        for (QAction* a : menu->actions())
            if (a->text() == title) return a;
        ADD_FAILURE() << "no action " << title.toStdString();
        return nullptr;
    }

    QMainWindow window;
    QLineEdit* field = nullptr;
    ui::MenuBar* menu = nullptr;
    Counts counts;
};

TEST_F(MenuBarTest, HasTheTwoMenusWithTheirItemsInOrder) {
    QStringList shown;
    // Lists each menu as "Title:" followed by its items as "Text [shortcut]", or "---" for a
    // separator. Empty brackets mean no shortcut.
    for (QAction* top : window.menuBar()->actions()) {
        shown << top->text() + ":";
        for (QAction* item : top->menu()->actions())
            shown << (item->isSeparator()
                          ? QString("---")
                          : item->text() + " [" + item->shortcut().toString() + "]");
    }
    EXPECT_EQ(shown.join('\n').toStdString(),
              "Quorvel Desktop:\n"
              "Preferences\u2026 [Ctrl+,]\n---\nNew Chat [Ctrl+N]\n"
              "Export Conversation\u2026 [Ctrl+E]\n---\nChange API Key\u2026 []\n"
              "Clear API Key []\n---\n"
              "Quit Quorvel Desktop [Ctrl+Q]\n"
              "Edit:\nCut [Ctrl+X]\nCopy [Ctrl+C]\nPaste [Ctrl+V]\nSelect All [Ctrl+A]\n---\n"
              "Find\u2026 [Ctrl+F]\nGo to Conversation\u2026 [Ctrl+K]");
    // Every action in the menu bar has a status tip.
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->statusTip().isEmpty());
}

struct CommandCase {
    const char* name;
    const char* title;
    // A pointer to member, so each case names the counter it expects to rise.
    int Counts::*count;
    Qt::Key key;  // with Ctrl; Qt::Key_unknown: no shortcut
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuCommand : public MenuBarTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(MenuCommand, RunsFromItsItemAndItsShortcut) {
    const CommandCase& c = GetParam();
    // The item once, then its Ctrl shortcut in the focused field: the count must go from 1 to 2.
    action(c.title)->trigger();
    EXPECT_EQ(counts.*c.count, 1);
    if (c.key != Qt::Key_unknown) {
        QTest::keyClick(field, c.key, Qt::ControlModifier);
        EXPECT_EQ(counts.*c.count, 2) << "the shortcut runs the same command";
    }
    // The sum of all counters equals this one, so no other callback ran.
    const int total = counts.preferences + counts.newChat + counts.clearApiKey + counts.quit +
                      counts.exportConversation + counts.find + counts.changeApiKey + counts.goTo;
    EXPECT_EQ(total, counts.*c.count) << "no other command ran";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MenuCommand,
    testing::Values(
        CommandCase{"Preferences", "Preferences\u2026", &Counts::preferences, Qt::Key_Comma},
        CommandCase{"NewChat", "New Chat", &Counts::newChat, Qt::Key_N},
        CommandCase{"ExportConversation", "Export Conversation\u2026", &Counts::exportConversation,
                    Qt::Key_E},
        CommandCase{"ChangeApiKey", "Change API Key\u2026", &Counts::changeApiKey, Qt::Key_unknown},
        CommandCase{"ClearApiKey", "Clear API Key", &Counts::clearApiKey, Qt::Key_unknown},
        CommandCase{"Quit", "Quit Quorvel Desktop", &Counts::quit, Qt::Key_Q},
        CommandCase{"Find", "Find\u2026", &Counts::find, Qt::Key_F},
        CommandCase{"GoToConversation", "Go to Conversation\u2026", &Counts::goTo, Qt::Key_K}),
    [](const auto& info) { return std::string(info.param.name); });

// A field that wants every key for itself, as a line edit does with Ctrl+E ("end of line")
// under the X11 key bindings.
class GreedyField final : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    QList<int> asked;  // the keys it was asked about

  protected:
    // Accepting every ShortcutOverride claims each key for the field, which would normally keep a
    // shortcut from firing.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride) {
            asked << static_cast<QKeyEvent*>(e)->key();
            e->accept();
            return true;
        }
        return QLineEdit::event(e);
    }
};

TEST_F(MenuBarTest, TheProgramsShortcutsWinOverAFieldsOwnKeysButEditKeysDoNot) {
    // The widget tree owns the new field, so the fixture's window frees it.
    auto* greedy = new GreedyField(window.centralWidget());
    window.centralWidget()->layout()->addWidget(greedy);
    greedy->show();
    greedy->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), greedy);
    // Export still runs on Ctrl+E, and the field was never asked about E.
    QTest::keyClick(greedy, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(counts.exportConversation, 1);
    EXPECT_FALSE(greedy->asked.contains(Qt::Key_E)) << "the field was not asked";

    // The field is asked about Ctrl+A, so Select All is left to the field to take.
    QTest::keyClick(greedy, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(greedy->asked.contains(Qt::Key_A)) << "Select All is the field's own to take";
}

TEST_F(MenuBarTest, EditCommandsActOnTheFocusedTextWidget) {
    field->setText("hello world");
    // Select All, Cut, then Paste twice on the line edit: the text is cut whole and comes back
    // doubled.
    action("Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "hello world");
    action("Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    action("Paste")->trigger();
    action("Paste")->trigger();
    EXPECT_EQ(field->text(), "hello worldhello world");

    // Once focus moves to the text edit, Copy takes its text, and the line edit is left as it was.
    auto* other = new QTextEdit(window.centralWidget());
    window.centralWidget()->layout()->addWidget(other);
    other->show();
    other->setPlainText("second");
    other->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), other);
    action("Select All")->trigger();
    action("Copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "second");
    EXPECT_EQ(field->text(), "hello worldhello world") << "only the focused widget changes";
}

TEST_F(MenuBarTest, WhileAPromptIsOpenTheProgramsCommandsBringItForward) {
    int seenInside = -1;
    // The driver runs this while the prompt is open. Each command triggered inside it changes no
    // counter, and the prompt is then cancelled.
    ModalDriver driver({[&](QWidget& modal) {
        action("Preferences\u2026")->trigger();
        action("New Chat")->trigger();
        action("Clear API Key")->trigger();
        action("Export Conversation\u2026")->trigger();
        seenInside =
            counts.preferences + counts.newChat + counts.clearApiKey + counts.exportConversation;
        cancel(modal);
    }});
    // Blocks until the prompt closes. Its title, label and button text, with "x" as the starting
    // text.
    ui::askForText(&window, {"New Conversation", "Enter a name:", "Create"}, "x");
    EXPECT_EQ(driver.seen(), 1);
    EXPECT_EQ(seenInside, 0);
    action("New Chat")->trigger();
    EXPECT_EQ(counts.newChat, 1) << "runs again once the prompt is gone";
}

// Clear API Key against the real keyring, and a keyring that refuses as a locked one does.
class LockedKeyring final : public SecretStore {
  public:
    Result<std::string, SecretError> read(std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoStorageAccess, "the collection is locked");
    }
    StatusOf<SecretError> write(std::string_view, std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoStorageAccess, "the collection is locked");
    }
    StatusOf<SecretError> remove(std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoStorageAccess, "the collection is locked");
    }
};

class ClearApiKeyTest : public KeyringTest {
  protected:
    // Runs Clear API Key to its end; returns the alert's texts and the log.
    void run(SecretStore& store) {
        // Records the alert's text and informative text joined by "|", its icon, and whether quit
        // had already run before the alert was accepted.
        ModalDriver driver({[this](QWidget& modal) {
            auto& box = static_cast<QMessageBox&>(modal);
            alert = box.text() + "|" + box.informativeText();
            icon = box.icon();
            quitBeforeDismissed = quits > 0;
            accept(modal);
        }});
        testing::internal::CaptureStderr();
        // The quit callback only counts its calls, so the test can tell whether and when quitting
        // was asked for.
        ui::clearApiKey(&parent, store, state, [this] { ++quits; });
        // Waits until exactly one alert has been seen and no prompt is left open, then tags the
        // captured log.
        ASSERT_TRUE(waitFor([&] { return driver.seen() == 1 && !ui::openPrompt(); }));
        log = taggedLines(testing::internal::GetCapturedStderr());
    }
    // The state starts with a key, so the tests can see it cleared or kept.
    SharedState state = [] {
        AppState s;
        s.api_key = "sk-old";
        return make_shared_state(std::move(s));
    }();
    QWidget parent;
    QString alert;
    QMessageBox::Icon icon{};
    bool quitBeforeDismissed = false;
    int quits = 0;
    std::string log;
};

const QString kCleared =
    "API Key Cleared|Your API key has been removed from the keychain. The application will "
    "quit. Please restart to enter a new key.";

TEST_F(ClearApiKeyTest, RemovesTheStoredKeyThenAlertsAndQuits) {
    // A key is stored first, so removal has something to remove. Afterwards both the keyring and
    // the state are empty.
    ASSERT_TRUE(save_api_key(keyring, "sk-stored"));
    run(keyring);
    EXPECT_EQ(log, "[MENU] Clearing API key...\n");
    EXPECT_EQ(keyring.storedKey(), std::nullopt);
    EXPECT_EQ(state->state.api_key, std::nullopt);
    EXPECT_EQ(alert, kCleared);
    EXPECT_FALSE(quitBeforeDismissed) << "quits only once the alert is dismissed";
    EXPECT_EQ(quits, 1);
}

TEST_F(ClearApiKeyTest, NothingStoredCountsAsRemoved) {
    // With nothing stored, the same alert shows, the key is dropped and quit runs once.
    run(keyring);
    EXPECT_EQ(alert, kCleared);
    EXPECT_EQ(state->state.api_key, std::nullopt);
    EXPECT_EQ(quits, 1);
}

TEST_F(ClearApiKeyTest, ALockedKeyringIsReportedAndTheProgramKeepsRunning) {
    LockedKeyring locked;
    // The keyring refuses, so a warning carries the keyring's message, the state keeps its key and
    // quit never runs.
    run(locked);
    EXPECT_EQ(log, "[MENU] Clearing API key...\n");
    EXPECT_EQ(alert,
              "API Key Not Cleared|Couldn't access platform secure storage: the "
              "collection is locked");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(state->state.api_key, "sk-old") << "the key is still stored, so still in use";
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace quorvel::test
