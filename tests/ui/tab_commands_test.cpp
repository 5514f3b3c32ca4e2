// The tab commands on a real main window, with the store writing into a throw-away home and
// the session's real keyring behind the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/state/paths.h"
#include "core/state/store.h"
#include "core/state/store_json.h"
#include "fixtures/models_server.h"
#include "login_support.h"
#include "modal_driver.h"
#include "support/temp_home.h"
#include "ui/app/window_commands.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"
#include "ui/chat/export_command.h"
#include "ui/chat/tab_commands.h"
#include "ui/prefs/preferences_dialog.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::test {
namespace {

class SilentNotifier final : public Notifier {
  public:
    void notify(const std::string&, const std::string&) override {}
};

const std::string kToday = QDate::currentDate().toString("yyyy-MM-dd").toStdString();

// A window over saved conversations titled as given. The commands never reach the keyring.
class TabCommandsTest : public testing::Test {
  protected:
    void open(std::vector<std::string> titles) {
        state = load_state();
        with_state_write(state, [&](AppState& s) {
            for (const auto& title : titles) {
                const std::string id = new_conversation(s);
                Conversation& c = s.conversations.back();
                EXPECT_EQ(c.id, id);
                c.title = title;
                EXPECT_TRUE(save_conversation(c));
            }
        });
        showWindow();
    }
    void showWindow() {
        window = std::make_unique<ui::MainWindow>(
            state, ui::WindowServices{keyring, opener, turns, notifier});
        ui::installMenuAndTabCommands(*window);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override { window.reset(); }
    // Runs `command` with `answers` given to the dialogs it opens; returns how many opened.
    int answered(std::function<void()> command, std::vector<ModalDriver::Answer> answers) {
        ModalDriver driver(std::move(answers));
        command();
        EXPECT_TRUE(waitFor([&] { return driver.seen() > 0 && !ui::openPrompt(); }));
        QTest::qWait(20);  // a dialog that should not be there has had its chance
        return driver.seen();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> shown;
        for (int i = 0; i < window->tabs()->count(); ++i)
            shown.push_back(window->tabs()->tabText(i).replace("&&", "&").toStdString());
        return shown;
    }
    // Each tab's conversation title in the store, through the page the tab shows.
    std::vector<std::string> pageTitles() const {
        std::vector<std::string> titles;
        with_state_read(state, [&](const AppState& s) {
            for (int i = 0; i < window->tabs()->count(); ++i)
                for (const auto& c : s.conversations)
                    if (c.id == window->pageAt(i)->conversationId()) titles.push_back(c.title);
        });
        return titles;
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(conversations_dir()))
            names.insert(entry.path().filename().string());
        return names;
    }
    Conversation stored(int tab) const {
        return with_state_read(state, [&](const AppState& s) {
            for (const auto& c : s.conversations)
                if (c.id == window->pageAt(tab)->conversationId()) return c;
            return Conversation{};
        });
    }

    TempHome home;
    SecretServiceStore keyring;
    RecordingOpener opener;
    RunningTurns turns;
    SilentNotifier notifier;
    SharedState state;
    std::unique_ptr<ui::MainWindow> window;
};

struct NewCase {
    const char* name;
    ModalDriver::Answer answer;
    std::optional<std::string> title;  // nullopt: nothing changes
};

void PrintTo(const NewCase& c, std::ostream* os) {
    *os << c.name;
}

class NewConversation : public TabCommandsTest, public testing::WithParamInterface<NewCase> {};

TEST_P(NewConversation, AddsASelectedTabWithTheTrimmedNameOrTheDate) {
    open({"First", "Second"});
    window->tabs()->setCurrentIndex(0);
    const auto filesBefore = files();
    EXPECT_EQ(answered([&] { ui::newConversationTab(*window); }, {GetParam().answer}), 1);
    EXPECT_EQ(files(), filesBefore) << "a new conversation is not written before its reply";
    if (!GetParam().title) {
        EXPECT_EQ(labels(), (std::vector<std::string>{"First", "Second"}));
        EXPECT_EQ(window->tabs()->currentIndex(), 0);
        return;
    }
    const std::string& title = *GetParam().title;
    EXPECT_EQ(labels(), (std::vector<std::string>{"First", "Second", title}));
    EXPECT_EQ(pageTitles(), labels()) << "tab, page and conversation stay together";
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_EQ(state->state.current_conversation_id, window->pageAt(2)->conversationId());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NewConversation,
    testing::Values(
        NewCase{"DateAcceptedUnchanged", accept, kToday},
        NewCase{"NameTrimmed", typeAndAccept("  Trip & <b>plans</b>\t"), "Trip & <b>plans</b>"},
        NewCase{"BlankGivesTheDate", typeAndAccept("   "), kToday},
        NewCase{"Cancelled", cancel, std::nullopt},
        NewCase{"Escaped", [](QWidget& m) { QTest::keyClick(&m, Qt::Key_Escape); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabCommandsTest, NewConversationPromptShowsItsTextsAndTheDate) {
    open({"First"});
    QString texts, field;
    answered([&] { window->newTabButton()->click(); }, {[&](QWidget& m) {
                 texts = shownTexts(m);
                 field = m.findChild<QLineEdit*>("promptField")->text();
                 cancel(m);
             }});
    EXPECT_EQ(texts, "New Conversation\nEnter a name for the new conversation:");
    EXPECT_EQ(field.toStdString(), kToday);
}

struct RenameCase {
    const char* name;
    ModalDriver::Answer answer;
    std::optional<std::string> title;  // nullopt: nothing changes
};

void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.name;
}

class RenameTab : public TabCommandsTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTab, RenamesTheConversationItsFileAndLabelOrChangesNothing) {
    open({"First", "Second", "Third"});
    const auto filesBefore = files();
    const Conversation before = stored(1);
    QString prefilled;
    EXPECT_EQ(answered([&] { ui::renameTab(*window, 1); }, {[&](QWidget& m) {
                           prefilled = m.findChild<QLineEdit*>("promptField")->text();
                           GetParam().answer(m);
                       }}),
              1);
    EXPECT_EQ(prefilled, "Second");
    if (!GetParam().title) {
        EXPECT_EQ(labels(), (std::vector<std::string>{"First", "Second", "Third"}));
        EXPECT_EQ(files(), filesBefore);
        EXPECT_EQ(stored(1).updated_at, before.updated_at);
        return;
    }
    const std::string& title = *GetParam().title;
    EXPECT_EQ(labels(), (std::vector<std::string>{"First", title, "Third"}));
    EXPECT_EQ(pageTitles(), labels());
    EXPECT_GE(stored(1).updated_at, before.updated_at);
    auto expected = filesBefore;
    expected.erase(conversation_file_path(before).filename().string());
    expected.insert(conversation_file_path(stored(1)).filename().string());
    EXPECT_EQ(files(), expected) << "the file moves to the new name";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RenameTab,
    testing::Values(RenameCase{"Renamed", typeAndAccept(" Road trip "), "Road trip"},
                    RenameCase{"Unchanged", accept, std::nullopt},
                    RenameCase{"UnchangedOnceTrimmed", typeAndAccept("  Second "), std::nullopt},
                    RenameCase{"Blank", typeAndAccept("  "), std::nullopt},
                    RenameCase{"Cancelled", cancel, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabCommandsTest, DeletingTheMiddleTabRemovesItsConversationFileAndPage) {
    open({"First", "Second", "Third"});
    const auto filesBefore = files();
    const std::string second = window->pageAt(1)->conversationId();
    const std::string third = window->pageAt(2)->conversationId();
    const std::string secondFile = conversation_file_path(stored(1)).filename().string();

    QString shown;
    QMessageBox::Icon icon{};
    EXPECT_EQ(answered([&] { ui::deleteTab(*window, 1); }, {[&](QWidget& m) {
                           shown = shownTexts(m);
                           icon = static_cast<QMessageBox&>(m).icon();
                           cancel(m);
                       }}),
              1);
    EXPECT_EQ(shown,
              "Delete Conversation?\nThis will permanently delete this conversation and "
              "all its messages.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(labels().size(), 3u) << "cancelled: nothing changes";
    EXPECT_EQ(files(), filesBefore);

    EXPECT_EQ(answered([&] { ui::deleteTab(*window, 1); }, {accept}), 1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(window->pageAt(1)->conversationId(), third) << "the third page moved with its tab";
    EXPECT_EQ(window->pageFor(second), nullptr);
    EXPECT_EQ(pageTitles(), labels());
    auto expected = filesBefore;
    expected.erase(secondFile);
    EXPECT_EQ(files(), expected);
}

TEST_F(TabCommandsTest, TheLastTabCannotBeDeleted) {
    open({"Only"});
    const auto filesBefore = files();
    QString shown;
    EXPECT_EQ(answered([&] { ui::deleteTab(*window, 0); }, {[&](QWidget& m) {
                           shown = shownTexts(m);
                           accept(m);
                       }}),
              1)
        << "the refusal only, no confirmation after it";
    EXPECT_EQ(shown, "Cannot Delete\nYou must have at least one conversation.");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Only"}));
    EXPECT_EQ(files(), filesBefore);
    EXPECT_EQ(state->state.conversations.size(), 1u);
}

// Right-clicks tab `index` and picks `item` from its context menu.
void pickFromTabMenu(ui::MainWindow& window, int index, const QString& item) {
    QTabBar* bar = window.tabs()->tabBar();
    const QPoint pos = bar->tabRect(index).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
    QApplication::sendEvent(bar, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    ASSERT_EQ(items, (QStringList{"Rename\u2026", "Export Conversation\u2026", "Delete"}));
    for (QAction* a : menu->actions())
        if (a->text() == item) a->trigger();
    menu->close();
}

TEST_F(TabCommandsTest, TheRightClickedTabIsTheOneActedOn) {
    open({"First", "Second", "Third"});
    window->tabs()->setCurrentIndex(2);
    EXPECT_EQ(
        answered([&] { pickFromTabMenu(*window, 0, "Rename\u2026"); }, {typeAndAccept("Renamed")}),
        1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Renamed", "Second", "Third"}));

    window->tabs()->setCurrentIndex(2);
    const std::string first = window->pageAt(0)->conversationId();
    EXPECT_EQ(answered([&] { pickFromTabMenu(*window, 0, "Delete"); }, {accept}), 1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Second", "Third"}));
    EXPECT_EQ(window->pageFor(first), nullptr);
}

// Answers the export question with `target` (nullopt: cancelled) while it lives, and records the
// paths suggested.
class ExportAnswer {
  public:
    explicit ExportAnswer(std::optional<ExportTarget> target)
        : target_(std::move(target)),
          previous_(ui::setExportPathAsker([this](QWidget*, const QString& suggested) {
              suggested_ << suggested;
              return target_;
          })) {}
    ~ExportAnswer() { ui::setExportPathAsker(std::move(previous_)); }
    const QStringList& suggested() const { return suggested_; }

  private:
    std::optional<ExportTarget> target_;
    ui::ExportPathAsker previous_;
    QStringList suggested_;
};

unsigned fileMode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_F(TabCommandsTest, ExportWritesTheConversationInTheChosenFormPrivately) {
    open({"First", "Trip: Rome/Paris"});
    const std::string id = window->pageAt(1)->conversationId();
    with_state_write(state, [&](AppState& s) {
        append_message(s, id, new_message(MessageRole::User, "Hello **there**"));
    });
    const auto out = home.root() / "exports";
    std::filesystem::create_directory(out);

    const auto markdown = out / "trip.md";
    {
        ExportAnswer answer(ExportTarget{markdown.string(), ExportFormat::Markdown});
        ui::exportTab(*window, 1);
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(markdown); }));
    }
    const std::string written = TempHome::read(markdown);
    EXPECT_TRUE(written.starts_with("# Trip: Rome/Paris\n\n## You (")) << written;
    EXPECT_TRUE(written.ends_with("\n\nHello **there**\n")) << written;
    EXPECT_EQ(fileMode(markdown), 0600u);

    const auto json = out / "trip.json";
    ExportAnswer answer(ExportTarget{json.string(), ExportFormat::Json});
    ui::exportTab(*window, 1);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(json); }));
    ASSERT_TRUE(save_conversation(stored(1)));
    EXPECT_EQ(TempHome::read(json), TempHome::read(conversation_file_path(stored(1))))
        << "the same bytes as the store's own file";
    EXPECT_EQ(fileMode(json), 0600u);
    ASSERT_EQ(answer.suggested().size(), 1);
    EXPECT_EQ(answer.suggested().front().toStdString(), (out / "Trip_ Rome_Paris.md").string())
        << "named after the title, in the folder of the last export";
}

// A tab not shown since start-up has its messages only in its file: the export reads them.
TEST_F(TabCommandsTest, ExportOfATabNotShownSinceStartUpHasItsStoredMessages) {
    with_state_write(load_state(), [](AppState& s) {
        for (const std::string title : {"First", "Second"}) {
            new_conversation(s, title);
            append_message(s, s.conversations.back().id,
                           new_message(MessageRole::User, "Stored in " + title));
            EXPECT_TRUE(save_conversation(s.conversations.back()));
        }
    });
    BackgroundLoad load;
    state = load.get();
    showWindow();
    ASSERT_TRUE(stored(1).unread);
    const auto file = home.root() / "second.md";
    ExportAnswer answer(ExportTarget{file.string(), ExportFormat::Markdown});
    ui::exportTab(*window, 1);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(file); }));
    const std::string written = TempHome::read(file);
    EXPECT_TRUE(written.ends_with("\n\nStored in Second\n")) << written;
}

TEST_F(TabCommandsTest, AFailedExportShowsWhyAndACancelledOneDoesNothing) {
    open({"First", "Second"});
    const auto missing = home.root() / "missing" / "second.md";
    ExportAnswer answer(ExportTarget{missing.string(), ExportFormat::Markdown});
    QString shown;
    QMessageBox::Icon icon{};
    EXPECT_EQ(answered([&] { ui::exportTab(*window, 1); }, {[&](QWidget& m) {
                           shown = shownTexts(m);
                           icon = static_cast<QMessageBox&>(m).icon();
                           accept(m);
                       }}),
              1);
    EXPECT_EQ(shown.toStdString(), "Export Failed\nCould not export \"Second\": cannot create " +
                                       missing.string() +
                                       ": No such file or directory (os error 2)");
    EXPECT_EQ(icon, QMessageBox::Warning);

    const auto before = files();
    ExportAnswer cancelled(std::nullopt);
    ui::exportTab(*window, 1);
    QTest::qWait(50);
    EXPECT_EQ(ui::openPrompt(), nullptr);
    EXPECT_EQ(cancelled.suggested().size(), 1);
    EXPECT_EQ(files(), before);
}

TEST_F(TabCommandsTest, TheTabMenuExportsItsTabAndCtrlEExportsTheSelectedOne) {
    open({"First", "Second", "Third"});
    const auto file = home.root() / "export.json";
    ExportAnswer answer(ExportTarget{file.string(), ExportFormat::Json});
    auto exportedId = [&] {
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file); }));
        auto decoded = decode_conversation(TempHome::read(file));
        std::filesystem::remove(file);
        return decoded ? decoded->id : decoded.error();
    };

    window->tabs()->setCurrentIndex(2);
    pickFromTabMenu(*window, 0, "Export Conversation\u2026");
    EXPECT_EQ(exportedId(), window->pageAt(0)->conversationId());

    window->tabs()->setCurrentIndex(1);
    window->activateWindow();  // the closed menu had taken the activation
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->input(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(exportedId(), window->pageAt(1)->conversationId());
}

struct DialogCase {
    const char* name;
    const char* typed;
    bool pickJson;  // choose "JSON (*.json)" in the dialog
    const char* file;
    ExportFormat format;
};

void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveDialog : public TabCommandsTest, public testing::WithParamInterface<DialogCase> {};

TEST_P(SaveDialog, TheTypedExtensionOrElseTheFilterDecidesTheForm) {
    open({"First"});
    const DialogCase& c = GetParam();
    QStringList filters;
    ModalDriver driver({[&](QWidget& m) {
        auto& dialog = static_cast<QFileDialog&>(m);
        filters = dialog.nameFilters();
        if (c.pickJson) {
            auto* combo = m.findChild<QComboBox*>("fileTypeCombo");
            combo->setFocus();
            QTest::keyClick(combo, Qt::Key_Down);
        }
        m.findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
        static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept, as "Save" does
    }});
    const auto chosen = ui::askExportPathWithDialog(
        window.get(), QString::fromStdString((home.root() / "Trip.md").string()));
    EXPECT_EQ(driver.seen(), 1);
    EXPECT_EQ(filters, (QStringList{"Markdown (*.md)", "JSON (*.json)"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, (home.root() / c.file).string());
    EXPECT_EQ(chosen->format, c.format);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SaveDialog,
    testing::Values(
        DialogCase{"MarkdownFilter", "notes", false, "notes.md", ExportFormat::Markdown},
        DialogCase{"JsonFilter", "notes", true, "notes.json", ExportFormat::Json},
        DialogCase{"TypedJson", "notes.json", false, "notes.json", ExportFormat::Json},
        DialogCase{"TypedMarkdown", "notes.MD", true, "notes.MD", ExportFormat::Markdown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabCommandsTest, NewChatShortcutOpensThePromptAndPreferencesOpensOnce) {
    open({"First"});
    EXPECT_EQ(answered([&] { QTest::keyClick(window->input(), Qt::Key_N, Qt::ControlModifier); },
                       {typeAndAccept("From the menu")}),
              1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"First", "From the menu"}));

    // Preferences asks the chat service for its models when it opens: a loopback one here.
    ModelsServer models;
    models.answer(200, R"({"data":[{"id":"quorvel-apex"}]})");
    with_state_write(state, [&](AppState& s) { s.settings.api_base_url = models.base_url(); });
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window->input(), Qt::Key_Comma, Qt::ControlModifier);
    auto openPreferences = [] {
        std::vector<ui::PreferencesDialog*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ui::PreferencesDialog*>(w); d && d->isVisible())
                shown.push_back(d);
        return shown;
    };
    ASSERT_TRUE(waitFor([&] { return openPreferences().size() == 1; }));
    // A second Preferences or New Chat while it is open brings it forward, nothing stacks.
    for (QAction* a : window->menuBar()->actions().front()->menu()->actions())
        if (a->text() == "Preferences\u2026" || a->text() == "New Chat") a->trigger();
    QTest::qWait(50);
    EXPECT_EQ(openPreferences().size(), 1u);
    EXPECT_EQ(ui::openPrompt(), nullptr);
    EXPECT_EQ(labels().size(), 2u);
    openPreferences().front()->reject();
}

}  // namespace
}  // namespace quorvel::test
