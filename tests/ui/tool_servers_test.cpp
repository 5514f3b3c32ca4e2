// External tool servers in the window: the approval question a turn asks before a tool's first
// call, and the "Tool Servers" tab of Preferences with servers the program really runs (the
// fixture server of tests/fixtures), their keys in the session's real keyring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/mcp/manager.h"
#include "core/mcp/server_keys.h"
#include "core/state/store_json.h"
#include "platform/linux/secret_service_store.h"
#include "support/temp_home.h"
#include "ui/prefs/ToolServerDialog.h"
#include "ui/prefs/ToolServersPage.h"
#include "ui/prefs/preferences_dialog.h"
#include "ui/tools/DialogToolApprover.h"
#include "ui/tools/ToolApprovalDialog.h"

namespace quorvel::ui {
namespace {

using test::TempHome;

// Searches the top-level widgets for an approval dialog; only a visible one counts, so a hidden
// dialog reads as none.
ToolApprovalDialog* openApproval() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ToolApprovalDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Asks on a thread of its own, as a turn does, and gives the answer once there is one.
struct Asking {
    // std::launch::async runs ask on a thread of its own, leaving the test thread free to spin the
    // event loop inside qWaitFor, which the dialog needs. The lambda captures this; answer is
    // declared last, so it is destroyed first, and a future from std::async waits in its
    // destructor for the task to end while approver and stop still exist.
    explicit Asking(mcp::ApprovalRequest request) {
        answer = std::async(std::launch::async,
                            [this, request] { return approver.ask(request, stop.get_token()); });
    }
    DialogToolApprover approver{[] { return nullptr; }};
    std::stop_source stop;
    std::future<mcp::Approval> answer;
};

// Polls the future with a zero wait while qWaitFor keeps processing events; returns false if no
// answer comes within 30 seconds.
bool answered(std::future<mcp::Approval>& answer) {
    return QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000);
}

// The server's shown name and the arguments hold markup and an ampersand, so the tests can check
// that both are shown literally.
const mcp::ApprovalRequest REQUEST{"everything", "Everything <b>bold</b>", "echo",
                                   "{\n  \"message\": \"<i>hi</i> & bye\"\n}"};

TEST(ToolApproval, NamesServerToolAndArgumentsAsPlainText) {
    Asking asking(REQUEST);
    ASSERT_TRUE(QTest::qWaitFor([] { return openApproval() != nullptr; }, 30000));
    ToolApprovalDialog* dialog = openApproval();
    const QString message = dialog->findChild<QLabel*>("message")->text();
    // The tag appears as typed inside the sentence, together with the label's plain-text format
    // checked below.
    EXPECT_EQ(message, "Allow the tool “echo” of the server “Everything <b>bold</b>” to run?");
    EXPECT_EQ(dialog->findChild<QLabel*>("message")->textFormat(), Qt::PlainText);
    // The arguments must come back byte for byte, markup and ampersand included.
    EXPECT_EQ(dialog->argumentsView()->toPlainText().toStdString(), REQUEST.arguments);
    // Allow is the only default button, which is why Return answers Allow in the next test.
    EXPECT_TRUE(dialog->allowButton()->isDefault());
    EXPECT_FALSE(dialog->alwaysAllowButton()->isDefault());
    EXPECT_FALSE(dialog->denyButton()->isDefault());
    dialog->alwaysAllowButton()->click();
    ASSERT_TRUE(answered(asking.answer));
    EXPECT_EQ(asking.answer.get(), mcp::Approval::AlwaysAllow);
}

TEST(ToolApproval, EveryWayOfAnsweringGivesItsAnswer) {
    struct Case {
        const char* name;
        std::function<void(ToolApprovalDialog&)> act;
        mcp::Approval expected;
    };
    // Each case opens a fresh question. Escape and closing the window both count as Deny, so Allow
    // comes only from the button or Return.
    for (const Case& c : {
             Case{"Allow", [](auto& d) { d.allowButton()->click(); }, mcp::Approval::Allow},
             Case{"Deny", [](auto& d) { d.denyButton()->click(); }, mcp::Approval::Deny},
             Case{"Return", [](auto& d) { QTest::keyClick(&d, Qt::Key_Return); },
                  mcp::Approval::Allow},
             Case{"Escape", [](auto& d) { QTest::keyClick(&d, Qt::Key_Escape); },
                  mcp::Approval::Deny},
             Case{"close button", [](auto& d) { d.close(); }, mcp::Approval::Deny},
         }) {
        SCOPED_TRACE(c.name);
        Asking asking(REQUEST);
        ASSERT_TRUE(QTest::qWaitFor([] { return openApproval() != nullptr; }, 30000));
        c.act(*openApproval());
        ASSERT_TRUE(answered(asking.answer));
        EXPECT_EQ(asking.answer.get(), c.expected);
        // Waits for the dialog to go away, so the next case's openApproval cannot pick up this
        // one.
        EXPECT_TRUE(QTest::qWaitFor([] { return openApproval() == nullptr; }, 30000));
    }
}

TEST(ToolApproval, AStoppedTurnWithdrawsTheQuestion) {
    Asking asking(REQUEST);
    ASSERT_TRUE(QTest::qWaitFor([] { return openApproval() != nullptr; }, 30000));
    // Stopping the token while the dialog is up must end ask with Deny and take the dialog down
    // without any click.
    asking.stop.request_stop();
    ASSERT_TRUE(answered(asking.answer));
    EXPECT_EQ(asking.answer.get(), mcp::Approval::Deny);
    EXPECT_TRUE(QTest::qWaitFor([] { return openApproval() == nullptr; }, 30000));
}

// A secret store that refuses every write, as a keyring that stays locked does.
class LockedStore final : public SecretStore {
  public:
    // A read reports NoEntry, so a lookup sees no key rather than an error. Writes and removals
    // fail with NoStorageAccess and a message that the refusal test looks for in the status label.
    Result<std::string, SecretError> read(std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoEntry);
    }
    StatusOf<SecretError> write(std::string_view, std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoStorageAccess, "the keyring is locked");
    }
    StatusOf<SecretError> remove(std::string_view, std::string_view) override {
        return SecretError(SecretErrorKind::NoStorageAccess, "the keyring is locked");
    }
};

// A secret store that keeps nothing and counts how often it is read.
class CountingStore final : public SecretStore {
  public:
    // Counts every lookup and answers NoEntry; reads is atomic, so a read made on another thread
    // is counted without a data race.
    Result<std::string, SecretError> read(std::string_view, std::string_view) override {
        ++reads;
        return SecretError(SecretErrorKind::NoEntry);
    }
    StatusOf<SecretError> write(std::string_view, std::string_view, std::string_view) override {
        return {};
    }
    StatusOf<SecretError> remove(std::string_view, std::string_view) override { return {}; }
    std::atomic<int> reads{0};
};

// Builds an enabled local server that runs python3 on the fixture script with a mode argument; the
// state test expects the server started with exit_at_start to fail.
McpServerConfig fixtureServer(const std::string& id, const std::string& mode) {
    McpServerConfig c;
    c.id = id;
    c.name = id;
    c.address = "python3";
    c.args = {QUORVEL_MCP_FIXTURE, mode};
    c.enabled = true;
    return c;
}

class ToolServers : public testing::Test {
  protected:
    std::unique_ptr<PreferencesDialog> open(const AppSettings& settings, SecretStore& secrets) {
        // Each call makes a fresh shared state from the given settings, so a second open in the
        // same test starts from what was saved, not from the first dialog's edits.
        state = make_shared_state(AppState{settings, {}, {}, "sk-kept"});
        PreferencesHooks hooks;
        // Both hooks answer with empty lists, so the dialog lists no calendars and no models.
        hooks.listCalendars = [] { return std::vector<CalendarInfo>{}; };
        hooks.listModels = [](const ModelsQuery&, std::stop_token) {
            return Result<std::vector<std::string>>(std::vector<std::string>{});
        };
        // The page gets the fixture's own manager, so the tests can watch and stop the same
        // servers the page shows.
        hooks.toolServers = manager;
        hooks.secrets = &secrets;
        auto dialog = std::make_unique<PreferencesDialog>(state, opener, nullptr, hooks);
        dialog->show();
        page = dialog->toolServersPage();
        return dialog;
    }
    // Column 1 of a row holds the server's state as the page shows it.
    QString stateOf(int row) const { return page->list()->topLevelItem(row)->text(1); }
    // Opens the server dialog with `open` and lets `fill` act on it before Save.
    void inServerDialog(const std::function<void()>& open,
                        const std::function<void(ToolServerDialog&)>& fill) {
        // Catches the dialog through serverDialogOpened, which must be emitted while open() runs.
        // The connection is dropped right after, so later opens cannot write to this local. When
        // no dialog came, ASSERT_NE returns from this function before fill is called.
        ToolServerDialog* opened = nullptr;
        auto c = QObject::connect(page, &ToolServersPage::serverDialogOpened,
                                  [&](ToolServerDialog* d) { opened = d; });
        open();
        QObject::disconnect(c);
        ASSERT_NE(opened, nullptr);
        fill(*opened);
    }
    // Adds a remote server named "s" through the dialog, as a user would.
    void addRemoteServer(const char* url, const char* key) {
        inServerDialog([&] { page->addButton()->click(); },
                       [&](ToolServerDialog& d) {
                           const auto& f = d.fields();
                           QTest::keyClicks(f.name, "s");
                           // Index 1 of the kind box makes the server remote; the keyring test
                           // confirms this through the saved server_type.
                           f.kind->setCurrentIndex(1);
                           QTest::keyClicks(f.url, url);
                           QTest::keyClicks(f.key, key);
                           f.save->click();
                       });
    }
    AppSettings onDisk() const {
        // Decodes the settings file as it is on disk. On failure it records a test failure and
        // returns default settings, so the callers' size checks fail without reading a bad value.
        auto decoded = decode_settings(TempHome::read(home.settings()));
        EXPECT_TRUE(decoded.ok());
        return decoded ? *decoded : AppSettings{};
    }

    TempHome home;
    SecretServiceStore keyring;
    // Opens nothing, so no link or program is launched from the dialog.
    struct NoOpener final : UrlOpener {
        void open_url(const std::string&) override {}
        void start_program(const std::vector<std::string>&) override {}
    } opener;
    std::shared_ptr<mcp::McpManager> manager = std::make_shared<mcp::McpManager>();
    SharedState state;
    ToolServersPage* page = nullptr;
};

TEST_F(ToolServers, ShowTheirStatesAndReconnect) {
    AppSettings settings;
    McpServerConfig off = fixtureServer("off", "normal");
    off.enabled = false;
    // One server that works, one that exits at start and one switched off, in the order of the
    // list's rows.
    settings.mcp_servers = {fixtureServer("fixture", "normal"),
                            fixtureServer("broken", "exit_at_start"), off};
    std::mutex mutex;
    int connects = 0;  // of "fixture"
    // The lock guards connects, which the status callback updates and the test thread reads. Only
    // Connected reports for "fixture" are counted, so a reconnect shows up as a second count.
    manager->on_status_changed([&](const mcp::ServerStatus& s) {
        std::lock_guard lock(mutex);
        if (s.id == "fixture" && s.phase == mcp::ServerPhase::Connected) ++connects;
    });
    const auto connected = [&] {
        std::lock_guard lock(mutex);
        return connects;
    };
    manager->apply(settings.mcp_servers);
    auto dialog = open(settings, keyring);
    dialog->findChild<QTabWidget*>()->setCurrentWidget(page);  // states refresh while shown
    ASSERT_EQ(page->list()->topLevelItemCount(), 3);
    // The failing server's text only has to start with "Failed: ", because its error message is
    // not fixed. On a timeout, both states are printed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return stateOf(0) == "Connected · 10 tools" && stateOf(1).startsWith("Failed: "); },
        60000))
        << stateOf(0).toStdString() << " / " << stateOf(1).toStdString();
    EXPECT_EQ(stateOf(2), "Off");
    EXPECT_EQ(page->list()->topLevelItem(2)->checkState(0), Qt::Unchecked);
    // States that stay as they are leave the rows alone.
    QSignalSpy touched(page->list()->model(), &QAbstractItemModel::dataChanged);
    // Refreshing when no state has changed must emit no dataChanged, so rows are not touched
    // needlessly.
    page->refreshStates();
    EXPECT_EQ(touched.count(), 0);
    // The selected server's whole error shows below the list.
    page->list()->setCurrentItem(page->list()->topLevelItem(1));
    // The detail label shows the whole error and the command line that was run.
    EXPECT_TRUE(page->detailLabel()->text().contains("Failed: "));
    EXPECT_TRUE(page->detailLabel()->text().contains("Program: python3 "));
    EXPECT_TRUE(page->reconnectButton()->isEnabled());
    page->list()->setCurrentItem(page->list()->topLevelItem(2));
    EXPECT_FALSE(page->reconnectButton()->isEnabled());  // not running

    page->list()->setCurrentItem(page->list()->topLevelItem(0));
    ASSERT_TRUE(page->reconnectButton()->isEnabled());
    // Waits for the first connect before clicking, so the count of two afterwards comes from the
    // reconnect and not from the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected() == 1; }, 30000));
    page->reconnectButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return connected() == 2; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stateOf(0) == "Connected · 10 tools"; }, 60000));

    // A switch turned off applies on Save: the server stops.
    page->list()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // Before Save the row only announces the stop; the server keeps running until then.
    EXPECT_EQ(stateOf(0), "Stops when you save");
    dialog->findChild<QPushButton*>("save")->click();
    // Save writes the switch to the file, and the manager then takes the server to Off.
    EXPECT_FALSE(onDisk().mcp_servers[0].enabled);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return manager->statuses()[0].phase == mcp::ServerPhase::Off; }, 30000));
    // Stops every server, so no fixture process outlives the test.
    manager->stop_all();
}

TEST_F(ToolServers, ARemoteServersKeyGoesToTheKeyringNotTheSettingsFile) {
    auto dialog = open(AppSettings{}, keyring);
    inServerDialog([&] { page->addButton()->click(); },
                   [](ToolServerDialog& d) {
                       const auto& f = d.fields();
                       QTest::keyClicks(f.name, "Web Search");
                       f.kind->setCurrentIndex(1);
                       QTest::keyClicks(f.url, "http://127.0.0.1:9/mcp");
                       QTest::keyClicks(f.key, "secret-key-123");
                       EXPECT_EQ(f.key->echoMode(), QLineEdit::Password);
                       f.enabled->setChecked(false);  // nothing listens on port 9
                       f.save->click();
                   });
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    EXPECT_EQ(page->list()->topLevelItem(0)->text(0), "Web Search");
    dialog->findChild<QPushButton*>("save")->click();
    // The window hides only after a successful save; the locked-keyring test shows that a refused
    // key keeps it open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 30000));

    const AppSettings saved = onDisk();
    ASSERT_EQ(saved.mcp_servers.size(), 1u);
    const McpServerConfig& server = saved.mcp_servers[0];
    // The id is made from the name: "Web Search" becomes "web-search", lower case with the space
    // turned into a hyphen. The key is filed in the keyring under that id.
    EXPECT_EQ(server.id, "web-search");
    EXPECT_EQ(server.server_type, McpServerType::Remote);
    EXPECT_EQ(server.address, "http://127.0.0.1:9/mcp");
    // The key is neither a field of the saved server nor anywhere in the file's raw text.
    EXPECT_FALSE(server.api_key.has_value());
    EXPECT_EQ(TempHome::read(home.settings()).find("secret-key-123"), std::string::npos);
    auto stored = mcp::load_server_key(keyring, "web-search");
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    EXPECT_EQ(*stored, "secret-key-123");

    // Editing it again shows the key as kept, and "Remove the key" removes it.
    auto again = open(saved, keyring);
    page->list()->setCurrentItem(page->list()->topLevelItem(0));
    inServerDialog([&] { page->editButton()->click(); },
                   [](ToolServerDialog& d) {
                       // The dialog looks the key up after it opens. The placeholder and the
                       // remove box are checked only once keyLookupDone has fired.
                       QSignalSpy looked(&d, &ToolServerDialog::keyLookupDone);
                       ASSERT_TRUE(looked.wait(30000));
                       const auto& f = d.fields();
                       EXPECT_EQ(f.url->text(), "http://127.0.0.1:9/mcp");
                       EXPECT_EQ(f.key->text(), "");  // never shown
                       EXPECT_EQ(f.key->placeholderText(), "Unchanged (kept in the keyring)");
                       ASSERT_FALSE(f.removeKey->isHidden());
                       f.removeKey->setChecked(true);
                       f.save->click();
                   });
    again->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again->isVisible(); }, 30000));
    // After removal, the lookup succeeds and holds no key, rather than reporting an error.
    stored = mcp::load_server_key(keyring, "web-search");
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->has_value());
}

// What the window is about to store or remove is shown as such, and the keyring (which may not
// hold it yet, or still hold it) is not asked.
TEST_F(ToolServers, AKeySetOrRemovedInTheWindowShowsSoWithoutAskingTheKeyring) {
    // This store never keeps anything, so a "kept" placeholder can come only from the page's own
    // pending changes, never from a read.
    CountingStore store;
    auto dialog = open(AppSettings{}, store);
    addRemoteServer("https://example.org/mcp", "k");
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    page->list()->setCurrentItem(page->list()->topLevelItem(0));
    inServerDialog([&] { page->editButton()->click(); },
                   [](ToolServerDialog& d) {
                       const auto& f = d.fields();
                       EXPECT_EQ(f.key->placeholderText(), "Unchanged (kept in the keyring)");
                       ASSERT_FALSE(f.removeKey->isHidden());
                       f.removeKey->setChecked(true);
                       f.save->click();
                   });
    inServerDialog([&] { page->editButton()->click(); },
                   [](ToolServerDialog& d) {
                       // With the removal pending, the dialog shows no key and hides the remove
                       // box.
                       EXPECT_EQ(d.fields().key->placeholderText(), "None");
                       EXPECT_TRUE(d.fields().removeKey->isHidden());
                       d.reject();
                   });
    EXPECT_EQ(store.reads, 0);
    // The add and the removal of the same server leave one pending change, and that change holds
    // no key.
    ASSERT_EQ(page->keyChanges().size(), 1u);
    EXPECT_FALSE(page->keyChanges()[0].key.has_value());
}

TEST_F(ToolServers, AKeyTheKeyringRefusesKeepsTheWindowOpenAndSavesNothing) {
    LockedStore locked;
    auto dialog = open(AppSettings{}, locked);
    addRemoteServer("https://example.org/mcp", "k");
    dialog->findChild<QPushButton*>("save")->click();
    auto* status = dialog->findChild<QLabel*>("status");
    // Waits for the status line to report the refusal; it must carry the store's own message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().contains("could not"); }, 30000));
    EXPECT_TRUE(status->text().contains("the keyring is locked")) << status->text().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isEnabled());
    // Neither the settings file nor the shared state may receive the server while its key could
    // not be stored.
    EXPECT_FALSE(std::filesystem::exists(home.settings()));
    EXPECT_TRUE(
        with_state_read(state, [](const AppState& s) { return s.settings; }).mcp_servers.empty());
}

TEST_F(ToolServers, TheServerDialogRefusesWhatCannotRun) {
    auto dialog = open(AppSettings{}, keyring);
    struct Case {
        const char* name;
        std::function<void(const ToolServerDialog::Fields&)> fill;
        const char* status;
    };
    // Each invalid form must keep the dialog open with its own status message, and rejecting it
    // must add no row.
    for (const Case& c : {
             Case{"no name", [](auto& f) { QTest::keyClicks(f.program, "npx"); },
                  "The server needs a name."},
             Case{"no program", [](auto& f) { QTest::keyClicks(f.name, "n"); },
                  "A local server needs the program to start."},
             Case{"bad environment",
                  [](auto& f) {
                      QTest::keyClicks(f.name, "n");
                      QTest::keyClicks(f.program, "npx");
                      // The second line has no "=", so it is the one named in the message.
                      f.environment->setPlainText("OK=1\nnot a variable");
                  },
                  "Line 2 of the environment is not of the form NAME=value."},
             Case{"not http",
                  [](auto& f) {
                      QTest::keyClicks(f.name, "n");
                      f.kind->setCurrentIndex(1);
                      QTest::keyClicks(f.url, "file:///etc/passwd");
                  },
                  "The URL must be a full http:// or https:// address."},
         }) {
        SCOPED_TRACE(c.name);
        inServerDialog([&] { page->addButton()->click(); },
                       [&](ToolServerDialog& d) {
                           c.fill(d.fields());
                           d.fields().save->click();
                           EXPECT_TRUE(d.isVisible());
                           EXPECT_EQ(d.fields().status->text(), c.status);
                           d.reject();
                       });
        EXPECT_EQ(page->list()->topLevelItemCount(), 0);
    }
    // A local server's arguments and environment, one per line.
    inServerDialog([&] { page->addButton()->click(); },
                   [](ToolServerDialog& d) {
                       const auto& f = d.fields();
                       QTest::keyClicks(f.name, "files");
                       QTest::keyClicks(f.program, "npx");
                       // The trailing line feed adds no empty argument: the saved list has exactly
                       // two entries.
                       f.arguments->setPlainText("-y\n@modelcontextprotocol/server-filesystem\n");
                       f.environment->setPlainText("DEBUG=1");
                       f.save->click();
                   });
    // The file is read right after Save, without waiting, since this server has no key to store.
    dialog->findChild<QPushButton*>("save")->click();
    const AppSettings saved = onDisk();
    ASSERT_EQ(saved.mcp_servers.size(), 1u);
    EXPECT_EQ(saved.mcp_servers[0].args,
              (std::vector<std::string>{"-y", "@modelcontextprotocol/server-filesystem"}));
    EXPECT_EQ(saved.mcp_servers[0].env, (std::map<std::string, std::string>{{"DEBUG", "1"}}));
    EXPECT_TRUE(saved.mcp_servers[0].enabled);
    // The saved server is enabled, so its process is stopped before the test ends.
    manager->stop_all();
}

}  // namespace
}  // namespace quorvel::ui
