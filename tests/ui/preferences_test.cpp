// The Preferences window driven as a user would, offscreen, with the session's calendar
// service (scripts/with-session) and the real settings file in a throw-away home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/state/store_json.h"
#include "fixtures/models_server.h"
#include "platform/linux/eds_calendar_store.h"
#include "support/temp_home.h"
#include "ui/prefs/general_page.h"
#include "ui/prefs/preferences_dialog.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {
namespace {

using test::TempHome;

// Records each request instead of acting on it; a URL becomes {"open", url}, so both kinds land in
// one list in the order they were made.
class RecordingOpener final : public UrlOpener {
  public:
    void open_url(const std::string& url) override { started.push_back({"open", url}); }
    void start_program(const std::vector<std::string>& args) override { started.push_back(args); }
    std::vector<std::vector<std::string>> started;
};

// A calendar service that does not answer.
class AbsentCalendarStore final : public CalendarStore {
  public:
    // Each call fails or finds nothing, so the dialog sees a session with no calendar service at
    // all.
    Status access() override { return fail("The name is not activatable"); }
    Result<std::vector<CalendarInfo>> calendars() override { return fail("no service"); }
    std::optional<CalendarInfo> default_calendar() override { return std::nullopt; }
    Result<std::vector<CalendarEvent>> events(int64_t, int64_t) override { return fail("none"); }
    Status save(const NewCalendarEvent&, const std::string&) override { return fail("none"); }
};

// Every control a test touches, found by name.
struct Controls {
    // Each control is looked up by object name, the tabs by type; a renamed or missing control
    // becomes nullptr, which complete() reports before any test touches it.
    explicit Controls(QWidget& w)
        : tabs(w.findChild<QTabWidget*>()),
          model(w.findChild<QComboBox*>("model")),
          temperature(w.findChild<QLineEdit*>("temperature")),
          maxTokens(w.findChild<QLineEdit*>("maxTokens")),
          prompt(w.findChild<QPlainTextEdit*>("systemPrompt")),
          endpoint(w.findChild<QLineEdit*>("apiEndpoint")),
          liveAnswers(w.findChild<QCheckBox*>("showLiveAnswers")),
          simpleFormatting(w.findChild<QCheckBox*>("simpleFormatting")),
          calendarEnabled(w.findChild<QCheckBox*>("calendarEnabled")),
          calendar(w.findChild<QComboBox*>("defaultCalendar")),
          calendarSettings(w.findChild<QAbstractButton*>("calendarSettings")),
          httpEnabled(w.findChild<QCheckBox*>("httpEnabled")),
          httpRestrict(w.findChild<QCheckBox*>("httpRestrict")),
          emailEnabled(w.findChild<QCheckBox*>("emailEnabled")),
          status(w.findChild<QLabel*>("status")),
          cancel(w.findChild<QPushButton*>("cancel")),
          save(w.findChild<QPushButton*>("save")) {}
    // Tests assert this first, so a missing control fails the test instead of crashing it on a
    // null pointer.
    bool complete() const {
        for (const QObject* o : std::initializer_list<const QObject*>{
                 tabs, model, temperature, maxTokens, prompt, endpoint, liveAnswers,
                 simpleFormatting, calendarEnabled, calendar, calendarSettings, httpEnabled,
                 httpRestrict, emailEnabled, status, cancel, save})
            if (!o) return false;
        return true;
    }
    // The calendar choices in the order the box shows them.
    std::vector<QString> calendarItems() const {
        std::vector<QString> items;
        for (int i = 0; i < calendar->count(); ++i) items.push_back(calendar->itemText(i));
        return items;
    }
    QTabWidget* tabs;
    QComboBox* model;
    QLineEdit *temperature, *maxTokens;
    QPlainTextEdit* prompt;
    QLineEdit* endpoint;
    QCheckBox *liveAnswers, *simpleFormatting, *calendarEnabled;
    QComboBox* calendar;
    QAbstractButton* calendarSettings;
    QCheckBox *httpEnabled, *httpRestrict, *emailEnabled;
    QLabel* status;
    QPushButton *cancel, *save;
};

// Hooks whose model list never leaves the machine: the server "cannot be reached".
PreferencesHooks offline() {
    // Only listModels is set; it fails at once and ignores the stop token, so the window falls
    // back to the names it knows without any network.
    PreferencesHooks hooks;
    hooks.listModels = [](const ModelsQuery&, std::stop_token) -> Result<std::vector<std::string>> {
        return fail("offline in tests");
    };
    return hooks;
}

// Clearing and then typing key by key lets the field see the same key events a user would produce,
// not a single programmatic setText.
void retype(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
}

class Preferences : public testing::Test {
  protected:
    // The whole suite talks to the session's real calendar service; the teardown clears the store
    // again so other suites do not inherit it.
    static void SetUpTestSuite() { set_calendar_store(std::make_shared<EdsCalendarStore>()); }
    static void TearDownTestSuite() { set_calendar_store(nullptr); }

    // A shown window over `settings`, its calendar list arrived.
    std::unique_ptr<PreferencesDialog> open(const AppSettings& settings,
                                            PreferencesHooks hooks = offline()) {
        // Each call replaces `state` with fresh state holding "sk-kept" as the key, which later
        // checks look for in the Authorization header and must never find in the settings file.
        AppState initial;
        initial.settings = settings;
        initial.api_key = "sk-kept";
        state = make_shared_state(std::move(initial));
        auto dialog = std::make_unique<PreferencesDialog>(state, opener, nullptr, std::move(hooks));
        // Both spies exist before show(), so signals emitted while showing are not missed.
        QSignalSpy listed(dialog.get(), &PreferencesDialog::calendarsShown);
        QSignalSpy models(dialog.get(), &PreferencesDialog::modelsShown);
        dialog->show();
        EXPECT_TRUE(listed.wait(15000)) << "the calendar list never arrived";
        // The model list may already have arrived during show(), for example when the hook fails
        // at once; wait() only counts emissions after it is called, so waiting then would run into
        // the timeout.
        if (models.isEmpty()) {
            EXPECT_TRUE(models.wait(15000)) << "the model list never arrived";
        }
        return dialog;
    }

    // Reads the settings now in force through with_state_read, not the file.
    AppSettings inMemory() const {
        return with_state_read(state, [](const AppState& s) { return s.settings; });
    }
    // nullopt when no file was written, which the refusal and cancel tests rely on; a file that
    // does not decode fails the test and also gives nullopt.
    std::optional<AppSettings> onDisk() const {
        if (!std::filesystem::exists(home.settings())) return std::nullopt;
        auto decoded = decode_settings(TempHome::read(home.settings()));
        EXPECT_TRUE(decoded.ok()) << decoded.error();
        return decoded ? std::optional(*decoded) : std::nullopt;
    }
    // Opens on default settings, lets `edit` change the window, saves, and returns what was
    // stored after checking that memory and file agree.
    AppSettings saveAfter(const std::function<void(Controls&)>& edit) {
        // Every call starts from defaults, so a case sees only its own edit.
        auto dialog = open(AppSettings{});
        Controls c(*dialog);
        EXPECT_TRUE(c.complete());
        edit(c);
        c.save->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        const AppSettings stored = inMemory();
        const auto file = onDisk();
        EXPECT_TRUE(file.has_value());
        if (file) {
            // Comparing encoded forms checks every field at once and prints the difference as
            // text.
            EXPECT_EQ(encode_settings(*file), encode_settings(stored));
        }
        return stored;
    }

    TempHome home;
    RecordingOpener opener;
    SharedState state;
};

TEST_F(Preferences, FillsEveryControlFromTheSettings) {
    struct Case {
        const char* name;
        AppSettings settings;
        QString model, temperature, maxTokens, prompt, endpoint;
    };
    AppSettings custom;
    custom.model = "quorvel-coder";
    custom.temperature = 0.35f;
    custom.max_tokens = 4096;
    custom.system_prompt = "Be brief.\nÄrger vermeiden.";
    custom.api_base_url = "http://127.0.0.1:8080/v1";
    custom.show_live_answers = false;
    custom.simple_formatting = true;
    custom.built_in_tools = {true, true, false, "birthdays", true, false};
    AppSettings typedModel;
    typedModel.model = "gpt-4o-mini";
    typedModel.temperature = 1.0f;
    typedModel.system_prompt = "";
    AppSettings tiny;
    // A tiny temperature must be shown in plain digits, "0.0000001" rather than with an exponent,
    // and 4294967295, the largest uint32_t, must be shown whole.
    tiny.temperature = 1e-7f;
    tiny.max_tokens = 4294967295u;
    for (const Case& c : {
             // Defaults show "0.7", an empty token limit and an empty endpoint field whose
             // placeholder gives the address used instead.
             Case{"defaults", AppSettings{}, "quorvel-apex", "0.7", "", "", ""},
             Case{"custom", custom, "quorvel-coder", "0.35", "4096", "Be brief.\nÄrger vermeiden.",
                  "http://127.0.0.1:8080/v1"},
             Case{"typed model", typedModel, "gpt-4o-mini", "1", "", "", ""},
             Case{"no exponent", tiny, "quorvel-apex", "0.0000001", "4294967295", "", ""},
         }) {
        SCOPED_TRACE(c.name);
        auto dialog = open(c.settings);
        Controls ui(*dialog);
        ASSERT_TRUE(ui.complete());
        EXPECT_EQ(ui.model->currentText(), c.model);
        EXPECT_EQ(ui.model->itemText(0), "quorvel-apex");
        // The list keeps its six entries whether or not the stored model is one of them.
        EXPECT_EQ(ui.model->count(), 6);  // a typed name is shown, not added to the list
        EXPECT_EQ(ui.temperature->text(), c.temperature);
        EXPECT_EQ(ui.maxTokens->text(), c.maxTokens);
        EXPECT_EQ(ui.prompt->toPlainText(), c.prompt);
        EXPECT_EQ(ui.endpoint->text(), c.endpoint);
        EXPECT_EQ(ui.endpoint->placeholderText(), "https://api.quorvel.ai/v1");
        const BuiltInToolsSettings& t = c.settings.built_in_tools;
        EXPECT_EQ(ui.liveAnswers->isChecked(), c.settings.show_live_answers);
        EXPECT_EQ(ui.simpleFormatting->isChecked(), c.settings.simple_formatting);
        EXPECT_EQ(ui.calendarEnabled->isChecked(), t.calendar_enabled);
        EXPECT_EQ(ui.httpEnabled->isChecked(), t.http_enabled);
        EXPECT_EQ(ui.httpRestrict->isChecked(), t.http_restrict_to_public_ips);
        EXPECT_EQ(ui.emailEnabled->isChecked(), t.email_enabled);
        // Any listed model can still be chosen over what is shown.
        ui.model->setCurrentIndex(0);
        EXPECT_EQ(ui.model->currentText(), "quorvel-apex");
    }
}

TEST_F(Preferences, WindowTabsAndButtons) {
    auto dialog = open(AppSettings{});
    Controls ui(*dialog);
    ASSERT_TRUE(ui.complete());
    EXPECT_EQ(dialog->windowTitle(), "Preferences");
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->size(), QSize(500, 560));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());  // not resizable
    ASSERT_EQ(ui.tabs->count(), 3);
    EXPECT_EQ(ui.tabs->tabText(0), "General");
    EXPECT_EQ(ui.tabs->tabText(1), "Tools");
    EXPECT_EQ(ui.tabs->tabText(2), "Tool Servers");
    // Save is the default button, so Return in a one-line field saves; Cancel is not even
    // auto-default, so having it focused never turns Return into Cancel.
    EXPECT_TRUE(ui.save->isDefault());
    EXPECT_FALSE(ui.cancel->isDefault());
    EXPECT_FALSE(ui.cancel->autoDefault());
    EXPECT_EQ(ui.calendarSettings->text(), "Open Online Accounts Settings...");
    // The settings link starts a program through start_program, so the record is an argument list,
    // not an "open" entry.
    ui.calendarSettings->click();
    ASSERT_EQ(opener.started.size(), 1u);
    EXPECT_EQ(opener.started[0],
              (std::vector<std::string>{"gnome-control-center", "online-accounts"}));
    EXPECT_TRUE(dialog->isVisible());  // the link leaves the window open
}

TEST_F(Preferences, TemperatureTextIsReadWithoutTheLocale) {
    struct Case {
        const char* typed;
        float stored;
    };
    // The text is read the same in any locale: spaces around it, a sign, an exponent and a missing
    // leading zero are accepted, while a comma, a doubled sign, trailing letters, nan, infinities
    // and values a float cannot hold (1e39 overflows, 1e-50 underflows) keep 0.7, the value the
    // window opened on; "5" and "-0.5" show that no range is enforced.
    for (const Case& c :
         {Case{" 0.35 ", 0.35f}, Case{"abc", 0.7f}, Case{"5", 5.0f}, Case{"", 0.7f},
          Case{"+1.5", 1.5f}, Case{"-0.5", -0.5f}, Case{"1e-1", 0.1f}, Case{".25", 0.25f},
          Case{"0,5", 0.7f}, Case{"++1", 0.7f}, Case{"nan", 0.7f}, Case{"INF", 0.7f},
          Case{"-Infinity", 0.7f}, Case{"1e39", 0.7f}, Case{"1e-50", 0.7f}, Case{"1.5x", 0.7f}}) {
        SCOPED_TRACE(c.typed);
        // Each case gets its own freshly opened window on default settings.
        const AppSettings s = saveAfter([&](Controls& ui) { retype(ui.temperature, c.typed); });
        EXPECT_EQ(s.temperature, c.stored);
    }
}

TEST_F(Preferences, TokenLimitTextIsAnUnsignedNumberOrNothing) {
    struct Case {
        const char* typed;
        std::optional<uint32_t> stored;
    };
    // Only a whole number from 0 to 4294967295 is kept, with spaces and a leading plus allowed;
    // anything else, including 4294967296 and "1e3", stores no limit, the same as an empty field.
    for (const Case& c : {Case{"", std::nullopt}, Case{"4096", 4096u}, Case{" 7 ", 7u},
                          Case{"+200", 200u}, Case{"-1", std::nullopt}, Case{"12.5", std::nullopt},
                          Case{"+", std::nullopt}, Case{"4294967295", 4294967295u},
                          Case{"4294967296", std::nullopt}, Case{"1e3", std::nullopt}}) {
        SCOPED_TRACE(c.typed);
        const AppSettings s = saveAfter([&](Controls& ui) { retype(ui.maxTokens, c.typed); });
        EXPECT_EQ(s.max_tokens, c.stored);
    }
}

TEST_F(Preferences, ModelPromptSwitchesAndEndpointAreStored) {
    struct Case {
        const char* name;
        std::function<void(Controls&)> edit;
        std::function<void(const AppSettings&)> check;
    };
    // The endpoint cases show how the address is tidied on save: spaces trimmed, scheme and host
    // lowercased, trailing slashes dropped, and a "/chat/completions" at the very end removed with
    // the slashes after it; a blank field stores no address.
    const Case cases[] = {
        {"a listed model", [](Controls& ui) { ui.model->setCurrentIndex(2); },
         [](const AppSettings& s) { EXPECT_EQ(s.model, "quorvel-brisk"); }},
        {"a typed model",
         [](Controls& ui) {
             // The combo box is editable; typing goes into its line edit, and the spaces around
             // the name are trimmed on save.
             ui.model->lineEdit()->clear();
             QTest::keyClicks(ui.model->lineEdit(), " llama-3.1-8b ");
         },
         [](const AppSettings& s) { EXPECT_EQ(s.model, "llama-3.1-8b"); }},
        {"a blank model", [](Controls& ui) { ui.model->setEditText("  "); },
         [](const AppSettings& s) { EXPECT_EQ(s.model, "quorvel-apex"); }},
        {"a prompt typed with a final line break",
         [](Controls& ui) {
             QTest::keyClicks(ui.prompt, "Be brief.");
             // In a plain text edit Return inserts a line break and does not reach the dialog's
             // default button, so the prompt keeps its final "\n".
             QTest::keyClick(ui.prompt, Qt::Key_Return);  // a line break, not Save
         },
         [](const AppSettings& s) { EXPECT_EQ(s.system_prompt, "Be brief.\n"); }},
        {"a prompt kept untrimmed, no-break space included",
         [](Controls& ui) { ui.prompt->setPlainText(QString::fromUtf8("  Grüß\u00a0Gott  ")); },
         [](const AppSettings& s) { EXPECT_EQ(s.system_prompt, "  Grüß\u00a0Gott  "); }},
        {"a blank prompt", [](Controls& ui) { ui.prompt->setPlainText(" \n\t \n"); },
         [](const AppSettings& s) { EXPECT_EQ(s.system_prompt, std::nullopt); }},
        {"every switch flipped",
         [](Controls& ui) {
             // Each box starts from its default, so one click flips every switch.
             for (QCheckBox* box : {ui.liveAnswers, ui.simpleFormatting, ui.calendarEnabled,
                                    ui.httpEnabled, ui.httpRestrict, ui.emailEnabled})
                 box->click();
         },
         [](const AppSettings& s) {
             EXPECT_FALSE(s.show_live_answers);
             EXPECT_TRUE(s.simple_formatting);
             // Answers shown from now on take it; the other tests show rich answers.
             EXPECT_EQ(answerFormat(), AnswerFormat::Simple);
             // Simple formatting is a process-wide setting; putting Rich back keeps later tests on
             // rich answers.
             setAnswerFormat(AnswerFormat::Rich);
             EXPECT_TRUE(s.built_in_tools.calendar_enabled);
             EXPECT_TRUE(s.built_in_tools.http_enabled);
             EXPECT_FALSE(s.built_in_tools.http_restrict_to_public_ips);
             EXPECT_TRUE(s.built_in_tools.email_enabled);
         }},
        {"an http endpoint", [](Controls& ui) { retype(ui.endpoint, "http://localhost:8080/v1"); },
         [](const AppSettings& s) { EXPECT_EQ(s.api_base_url, "http://localhost:8080/v1"); }},
        {"an https endpoint in capitals with a final slash",
         [](Controls& ui) { retype(ui.endpoint, " HTTPS://Example.COM/v1/ "); },
         [](const AppSettings& s) { EXPECT_EQ(s.api_base_url, "https://example.com/v1"); }},
        {"an endpoint pasted with the completions path",
         [](Controls& ui) { retype(ui.endpoint, "http://localhost:8080/v1/chat/completions"); },
         [](const AppSettings& s) { EXPECT_EQ(s.api_base_url, "http://localhost:8080/v1"); }},
        {"an endpoint pasted with the completions path and slashes",
         [](Controls& ui) { retype(ui.endpoint, "https://llm.example/chat/completions//"); },
         [](const AppSettings& s) { EXPECT_EQ(s.api_base_url, "https://llm.example"); }},
        {"a completions path that is not at the end stays",
         [](Controls& ui) { retype(ui.endpoint, "https://llm.example/chat/completions/v2"); },
         [](const AppSettings& s) {
             // Only a trailing "/chat/completions" is removed; here "/v2" follows it, so the path
             // stays as typed.
             EXPECT_EQ(s.api_base_url, "https://llm.example/chat/completions/v2");
         }},
        {"a blank endpoint", [](Controls& ui) { retype(ui.endpoint, "   "); },
         [](const AppSettings& s) { EXPECT_EQ(s.api_base_url, std::nullopt); }},
    };
    // Each case runs through saveAfter, so each one opens and saves a window of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(saveAfter(c.edit));
    }
}

// Saving rewrites only what the window shows; servers, the time tool and every other field not in
// the window must come back unchanged.
TEST_F(Preferences, SaveKeepsWhatTheWindowDoesNotShow) {
    AppSettings before;
    McpServerConfig server;
    server.id = "s1";
    server.name = "Files";
    server.server_type = McpServerType::Remote;
    server.address = "https://mcp.example";
    server.args = {"--read-only"};
    server.env = {{"TOKEN", "t"}};
    server.api_key = "k";
    server.enabled = true;
    before.mcp_servers = {server};
    before.built_in_tools.time_enabled = false;
    auto dialog = open(before);
    Controls ui(*dialog);
    ASSERT_TRUE(ui.complete());
    retype(ui.temperature, "0.2");
    ui.save->click();

    const AppSettings after = inMemory();
    EXPECT_EQ(after.temperature, 0.2f);
    EXPECT_FALSE(after.built_in_tools.time_enabled);
    ASSERT_EQ(after.mcp_servers.size(), 1u);
    AppSettings expected = before;
    expected.temperature = 0.2f;
    // The saved calendar depends on the session's calendar list, so the expected value takes
    // whatever the dialog chose.
    expected.built_in_tools.default_calendar_uid = after.built_in_tools.default_calendar_uid;
    EXPECT_EQ(encode_settings(after), encode_settings(expected));
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(encode_settings(*onDisk()), encode_settings(expected));
    // The key stays in memory but must not be written to the settings file.
    EXPECT_EQ(with_state_read(state, [](const AppState& s) { return s.api_key; }), "sk-kept");
    EXPECT_EQ(TempHome::read(home.settings()).find("sk-kept"), std::string::npos);
}

TEST_F(Preferences, ReturnSavesFromEveryOneLineField) {
    for (const char* name : {"model", "temperature", "maxTokens", "apiEndpoint"}) {
        SCOPED_TRACE(name);
        auto dialog = open(AppSettings{});
        Controls ui(*dialog);
        ASSERT_TRUE(ui.complete());
        // Changing the token limit first gives a visible sign that Return saved and did not only
        // close the window.
        retype(ui.maxTokens, "64");
        QWidget* field = dialog->findChild<QWidget*>(name);
        // Return has to reach the editable combo's line edit, where a user's key would go.
        if (auto* combo = qobject_cast<QComboBox*>(field)) field = combo->lineEdit();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(inMemory().max_tokens, 64u);
    }
}

TEST_F(Preferences, AnEndpointThatIsNotHttpIsRefusedAndNothingIsSaved) {
    for (const char* typed : {"ftp://example.com/v1", "localhost:8080", "not a url", "http://",
                              "file:///etc/passwd", "javascript:alert(1)"}) {
        SCOPED_TRACE(typed);
        auto dialog = open(AppSettings{});
        Controls ui(*dialog);
        ASSERT_TRUE(ui.complete());
        // Edits on two tabs are made before the bad endpoint, so the refusal has to keep them
        // unsaved and the later save has to keep them in the window.
        retype(ui.temperature, "1.5");
        ui.tabs->setCurrentIndex(1);
        ui.emailEnabled->click();
        retype(ui.endpoint, typed);
        ui.save->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(ui.status->text(), "The API endpoint must be an http or https URL.");
        // The refusal returns to the General tab, where the endpoint field is, even though the
        // Tools tab was last shown.
        EXPECT_EQ(ui.tabs->currentIndex(), 0);
        EXPECT_EQ(encode_settings(inMemory()), encode_settings(AppSettings{}));
        EXPECT_FALSE(std::filesystem::exists(home.settings()));
        // Mended, it saves.
        retype(ui.endpoint, "https://llm.example/v1");
        ui.save->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(inMemory().api_base_url, "https://llm.example/v1");
        // The email switch set before the refusal is saved once the endpoint is fixed, so the
        // refusal kept the window's edits.
        EXPECT_TRUE(inMemory().built_in_tools.email_enabled);
        // The home folder is shared by every iteration, so the file is removed for the next one's
        // "nothing written" check.
        std::filesystem::remove(home.settings());
    }
}

TEST_F(Preferences, CalendarsComeFromTheCalendarService) {
    struct Case {
        const char* name;
        std::optional<std::string> storedUid;
        QString shown;
        std::function<std::string(const Controls&)> savedUid;
    };
    // When the stored calendar is gone or none is stored, the first item is chosen; the order of
    // the two items is not fixed, so this maps whichever name comes first to its uid.
    auto first = [](const Controls& ui) {
        return ui.calendarItems().front() == "Personal" ? "system-calendar" : "birthdays";
    };
    for (const Case& c :
         {Case{"stored birthdays", "birthdays", "Birthdays & Anniversaries",
               [](const Controls&) { return std::string("birthdays"); }},
          Case{"stored personal", "system-calendar", "Personal",
               [](const Controls&) { return std::string("system-calendar"); }},
          Case{"stored calendar gone", "gone", "", first}, Case{"none stored", {}, "", first}}) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.built_in_tools.default_calendar_uid = c.storedUid;
        auto dialog = open(settings);
        Controls ui(*dialog);
        ASSERT_TRUE(ui.complete());
        const auto items = ui.calendarItems();
        // The session's calendar service is expected to offer exactly these two calendars.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_NE(std::find(items.begin(), items.end(), "Personal"), items.end());
        EXPECT_NE(std::find(items.begin(), items.end(), "Birthdays & Anniversaries"), items.end());
        EXPECT_TRUE(ui.calendar->isEnabled());
        EXPECT_EQ(ui.calendar->currentText(), c.shown.isEmpty() ? items.front() : c.shown);
        ui.save->click();
        EXPECT_EQ(inMemory().built_in_tools.default_calendar_uid, c.savedUid(ui));
    }
}

TEST_F(Preferences, WithoutACalendarServiceSavingClearsTheChosenCalendar) {
    // The failing store has to be in place before the window opens, since the list is asked for
    // then.
    set_calendar_store(std::make_shared<AbsentCalendarStore>());
    AppSettings settings;
    settings.built_in_tools.default_calendar_uid = "system-calendar";
    // The failure is expected to be logged; capturing it keeps it out of the test output.
    testing::internal::CaptureStderr();
    auto dialog = open(settings);
    testing::internal::GetCapturedStderr();
    // The real store is put back at once, so the remaining tests see the service again.
    set_calendar_store(std::make_shared<EdsCalendarStore>());
    Controls ui(*dialog);
    ASSERT_TRUE(ui.complete());
    EXPECT_EQ(ui.calendarItems(), std::vector<QString>{"(No calendars available)"});
    ui.save->click();
    // With only the "(No calendars available)" entry to choose from, saving drops the stored
    // "system-calendar" both in memory and in the file.
    EXPECT_EQ(inMemory().built_in_tools.default_calendar_uid, std::nullopt);
    EXPECT_EQ(onDisk()->built_in_tools.default_calendar_uid, std::nullopt);
}

// A listing that waits until the test lets it go.
struct HeldListing {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> returned = false;
    // Blocks until release() is called, then gives one calendar; `returned` tells the test the
    // call has finished.
    std::vector<CalendarInfo> list() {
        std::unique_lock lock(mutex);
        // The predicate lets a release that came before the wait pass straight through and ignores
        // spurious wakeups.
        cv.wait(lock, [&] { return released; });
        returned = true;
        return {{"work", "Work", std::nullopt, true}};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

TEST_F(Preferences, SavingBeforeTheListArrivesKeepsTheChosenCalendar) {
    auto held = std::make_shared<HeldListing>();
    AppState initial;
    initial.settings.built_in_tools.default_calendar_uid = "system-calendar";
    state = make_shared_state(std::move(initial));
    // The hooks are, in order, the calendar listing held here, the real settings writer and the
    // offline model listing.
    auto dialog = std::make_unique<PreferencesDialog>(
        state, opener, nullptr,
        PreferencesHooks{[held] { return held->list(); }, save_settings, offline().listModels});
    Controls ui(*dialog);
    ASSERT_TRUE(ui.complete());
    // The calendar box stays disabled until the list arrives.
    EXPECT_FALSE(ui.calendar->isEnabled());  // nothing to choose yet
    ui.calendarEnabled->click();
    ui.save->click();
    EXPECT_TRUE(inMemory().built_in_tools.calendar_enabled);
    // Saving before the list arrives keeps the stored calendar rather than clearing it as a
    // missing service does.
    EXPECT_EQ(inMemory().built_in_tools.default_calendar_uid, "system-calendar");

    // The list arriving after the window is gone reaches nothing.
    QSignalSpy listed(dialog.get(), &PreferencesDialog::calendarsShown);
    dialog.reset();
    held->release();
    while (!held->returned) QTest::qWait(10);
    QTest::qWait(50);  // the delivery is posted right after the list returns
    // No emission after the window is gone means the late list was dropped.
    EXPECT_EQ(listed.count(), 0);
}

TEST_F(Preferences, CancelEscapeAndCloseChangeNothing) {
    AppSettings before;
    before.model = "quorvel-core";
    before.max_tokens = 100;
    before.built_in_tools.default_calendar_uid = "birthdays";
    // The three ways a user can leave without saving, each run on a fresh window.
    const std::pair<const char*, std::function<void(PreferencesDialog&, Controls&)>> ways[] = {
        {"Cancel", [](PreferencesDialog&, Controls& ui) { ui.cancel->click(); }},
        {"Escape",
         [](PreferencesDialog&, Controls& ui) { QTest::keyClick(ui.temperature, Qt::Key_Escape); }},
        {"close button", [](PreferencesDialog& d, Controls&) { d.close(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        auto dialog = open(before);
        Controls ui(*dialog);
        ASSERT_TRUE(ui.complete());
        // Every kind of control is changed, so any leak of an edit into the settings would show in
        // the comparison below.
        ui.model->setCurrentIndex(4);
        retype(ui.temperature, "1.9");
        retype(ui.maxTokens, "");
        retype(ui.endpoint, "http://elsewhere/v1");
        // Switches to whichever of the first two calendars is not chosen, so the choice always
        // changes.
        ui.calendar->setCurrentIndex(ui.calendar->currentIndex() == 0 ? 1 : 0);
        ui.httpEnabled->click();
        leave(*dialog, ui);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(encode_settings(inMemory()), encode_settings(before));
        // No settings file may be written on any of these ways out.
        EXPECT_FALSE(std::filesystem::exists(home.settings()));
    }
}

TEST_F(Preferences, ASettingsFileThatCannotBeWrittenIsLoggedAndShown) {
    // A file where the settings folder should be: no one, root included, can write there.
    TempHome::write(home.settings().parent_path(), "in the way");
    auto dialog = open(AppSettings{});
    Controls ui(*dialog);
    ASSERT_TRUE(ui.complete());
    retype(ui.maxTokens, "512");
    // The failed write is expected to be logged; capturing stderr lets the test read that message.
    testing::internal::CaptureStderr();
    ui.save->click();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("[STATE] Failed to save settings: "), std::string::npos) << log;
    EXPECT_EQ(inMemory().max_tokens, 512u);  // still in force until the program ends
    EXPECT_FALSE(dialog->isVisible());
    QMessageBox* warning = nullptr;
    // The warning is found among the top-level windows; the last visible message box counts.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) warning = box;
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->windowTitle(), "Quorvel Desktop");
    EXPECT_EQ(warning->icon(), QMessageBox::Warning);
    EXPECT_TRUE(warning->text().startsWith("The settings could not be saved: "));
    // Plain text means an error message containing markup characters is shown as written.
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    // Closing the warning keeps it from lingering into the next test.
    warning->close();
}

// The entries of a combo box in shown order.
std::vector<QString> itemsOf(const QComboBox* box) {
    std::vector<QString> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i));
    return items;
}

// The names the program knows, in the order of MODEL_CHOICES, which the window offers when the
// server gives none.
std::vector<QString> knownModels() {
    std::vector<QString> items;
    for (std::string_view name : MODEL_CHOICES) items.push_back(QString::fromUtf8(name.data()));
    return items;
}

// The model list comes from the configured server each time the window opens, with the real
// request, against a server on loopback.
TEST_F(Preferences, ModelsComeFromTheServerOrTheKnownNamesWithTheReason) {
    // A local HTTP server whose next answer to the model request is set with answer().
    test::ModelsServer server;
    AppSettings settings;
    settings.api_base_url = server.base_url();
    settings.model = "typed-model";
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<QString> items;
        QString hint;  // empty: hidden
    };
    const std::vector<Case> cases = {
        {"listed",
         200,
         R"({"data":[{"id":"local-7b"},{"id":"quorvel-apex"}]})",
         {"local-7b", "quorvel-apex"},
         ""},
        {"empty list", 200, R"({"data":[]})", knownModels(),
         "The server lists no models. The Quorvel models are offered; any model name can be "
         "typed."},
        {"server error", 500, R"({"error":"down"})", knownModels(),
         "The server's models could not be fetched: API error 500 Internal Server Error: "
         "{\"error\":\"down\"}. The Quorvel models are offered; any model name can be typed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(c.status, c.body);
        // Default hooks instead of offline(), so the window sends its real model request to the
        // local server.
        auto dialog = open(settings, PreferencesHooks{});
        Controls ui(*dialog);
        auto* hint = dialog->findChild<QLabel*>("modelHint");
        ASSERT_TRUE(hint);
        // The request carries the stored key as a bearer token.
        EXPECT_EQ(server.authorization(), "Bearer sk-kept");
        EXPECT_EQ(itemsOf(ui.model), c.items);
        EXPECT_EQ(hint->isVisible() ? hint->text() : QString(), c.hint);
        // The model stored before stays, typed, whatever the list.
        EXPECT_EQ(ui.model->currentText(), "typed-model");
        ui.save->click();
        EXPECT_EQ(inMemory().model, "typed-model");
    }

    // A listed model is chosen from the server's list.
    server.answer(200, R"({"data":[{"id":"local-7b"},{"id":"typed-model"}]})");
    auto dialog = open(settings, PreferencesHooks{});
    Controls ui(*dialog);
    // "typed-model" is the server's second entry, so it is chosen from the list at index 1 rather
    // than shown as typed text.
    EXPECT_EQ(ui.model->currentIndex(), 1);
    ui.model->setCurrentIndex(0);
    ui.save->click();
    EXPECT_EQ(inMemory().model, "local-7b");
}

TEST_F(Preferences, TestConnectionAsksTheEndpointAsTyped) {
    test::ModelsServer server;
    server.answer(200, R"({"data":[{"id":"local-7b"},{"id":"local-13b"}]})");
    AppSettings settings;
    // The initial list fails here, so only a successful test can fill it with the server's models.
    settings.api_base_url = "http://127.0.0.1:9/v1";  // nobody there: the list fails at first
    auto dialog = open(settings, PreferencesHooks{});
    Controls ui(*dialog);
    auto* test = dialog->findChild<QPushButton*>("testConnection");
    auto* result = dialog->findChild<QLabel*>("connectionResult");
    ASSERT_TRUE(test && result);
    EXPECT_FALSE(result->isVisible());
    // Retypes the endpoint and clicks Test, waiting for the result only if it was not already
    // reported during the click, as a refused address is; returns the visible result text, or an
    // empty string when it is hidden.
    const auto tryIt = [&](const QString& endpoint) {
        retype(ui.endpoint, endpoint);
        QSignalSpy tested(dialog.get(), &PreferencesDialog::connectionTested);
        test->click();
        if (tested.isEmpty()) {
            EXPECT_TRUE(tested.wait(15000));
        }
        // The button is enabled again once a test has ended.
        EXPECT_TRUE(test->isEnabled());
        return result->isVisible() ? result->text() : QString();
    };

    // Pasted whole, with the completions path: asked without it.
    EXPECT_EQ(tryIt(QString::fromStdString(server.base_url()) + "/chat/completions/"),
              "Connected: the server lists 2 models.");
    // A successful test also replaces the model list with the server's.
    EXPECT_EQ(itemsOf(ui.model), (std::vector<QString>{"local-7b", "local-13b"}));

    server.answer(401, R"({"error":"bad key"})");
    EXPECT_EQ(tryIt(QString::fromStdString(server.base_url())),
              "The test failed: API error 401 Unauthorized: {\"error\":\"bad key\"}");
    EXPECT_EQ(itemsOf(ui.model), (std::vector<QString>{"local-7b", "local-13b"}))
        << "a failed test leaves the list as it was";

    // A refused address gives the same message as on Save, without any request.
    EXPECT_EQ(tryIt("ftp://example.com"), "The API endpoint must be an http or https URL.");
    // Nothing of this is saved until Save.
    EXPECT_EQ(encode_settings(inMemory()), encode_settings(settings));
}

// showPreferences hands back the window already open instead of making a second one.
TEST(PreferencesWindow, OneAtATime) {
    TempHome home;
    RecordingOpener opener;
    SharedState state = make_shared_state(AppState{});
    // Hooks that list no calendars and no models, so nothing is waited for.
    PreferencesHooks hooks{[] { return std::vector<CalendarInfo>{}; }, save_settings,
                           offline().listModels};
    QPointer<PreferencesDialog> first = showPreferences(state, opener, nullptr, hooks);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(showPreferences(state, opener, nullptr, hooks), first.data());

    first->reject();
    // Running the pending deferred deletes shows that closing the window deletes it, which clears
    // the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);  // closed windows are not kept
    QPointer<PreferencesDialog> second = showPreferences(state, opener, nullptr, hooks);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    second->reject();
    // The second window is deleted the same way, so nothing is left for later tests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quorvel::ui
