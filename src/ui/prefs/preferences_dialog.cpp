/*
 * Builds the Preferences window from three tab pages and fills them from a copy of the shared
 * settings. At opening it starts two background requests: the calendar list and the service's
 * model list. Save has two stages when the Tool Servers tab holds key changes. First the keys go
 * to the keyring off the UI thread while the window is disabled; only if that succeeds does
 * saveSettings read every page into a copy of the settings under the write lock, write the file
 * and hand the server list to the running tool servers. A refused endpoint stops either stage
 * before anything is stored.
 */
#include "ui/prefs/preferences_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "core/log.h"
#include "core/mcp/server_form.h"
#include "core/mcp/server_keys.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/prefs/ToolServersPage.h"
#include "ui/prefs/general_page.h"
#include "ui/prefs/page_parts.h"
#include "ui/prefs/settings_text.h"
#include "ui/prefs/tools_page.h"
#include "ui/render/text_document.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {
using namespace prefs_detail;

namespace {

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFont(systemFont(13));
    b->setFixedSize(80, 32);
    // With auto-default off, a focused Cancel never becomes the button that Return presses, so
    // Save, made default below, keeps Return.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

PreferencesDialog::PreferencesDialog(SharedState state, UrlOpener& opener, QWidget* parent,
                                     PreferencesHooks hooks)
    : QDialog(parent), state_(std::move(state)), hooks_(std::move(hooks)) {
    setWindowTitle("Preferences");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(500, 560);
    setFont(systemFont(13));

    ui_.tabs = new QTabWidget(this);  // first, so the tab bar comes first in the focus chain
    general_ = new GeneralPage(ui_.tabs);
    tools_ = new ToolsPage(opener, ui_.tabs);
    ui_.tabs->addTab(general_, "General");
    servers_ = new ToolServersPage(hooks_.toolServers, hooks_.secrets, ui_.tabs);
    ui_.tabs->addTab(tools_, "Tools");
    ui_.tabs->addTab(servers_, "Tool Servers");
    ui_.tabs->setFixedHeight(490);

    ui_.status = plainLabel("", 12, false, this);
    ui_.status->setObjectName("status");
    ui_.status->setWordWrap(true);
    ui_.cancel = button("Cancel", "cancel", this);
    ui_.save = button("Save", "save", this);
    ui_.save->setDefault(true);  // Return anywhere but in the prompt saves
    keepDefaultButtonReadable(ui_.save);
    connect(ui_.cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_.save, &QPushButton::clicked, this, &PreferencesDialog::save);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 12, 0);
    buttons->setSpacing(16);
    buttons->addWidget(ui_.status, 1);
    buttons->addWidget(ui_.cancel);
    buttons->addWidget(ui_.save);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 16);
    column->setSpacing(12);
    column->addWidget(ui_.tabs);
    column->addLayout(buttons);

    // The lambda returns the settings by value, so the pages load from a copy and the read lock is
    // released before any widget is filled.
    const AppSettings settings =
        with_state_read(state_, [](const AppState& s) { return s.settings; });
    general_->load(settings);
    tools_->load(settings);
    servers_->load(settings);

    // The hook may block, so it goes through the worker; calendarsShown is emitted only after the
    // Tools page shows the list, even an empty one.
    runOnWorker(this, hooks_.listCalendars, [this](std::vector<CalendarInfo> calendars) {
        tools_->showCalendars(std::move(calendars));
        emit calendarsShown();
    });
    // The server's own models, asked afresh at every opening.
    general_->showModelsAsked();
    // With no stored endpoint, the default service at API_BASE_URL is asked, just as the chat
    // client would use it.
    askModels(settings.api_base_url.value_or(std::string(API_BASE_URL)),
              [this](Result<std::vector<std::string>> models) {
                  general_->showModels(models);
                  emit modelsShown();
              });
    connect(general_, &GeneralPage::testConnectionRequested, this,
            &PreferencesDialog::testConnection);
}

// Every token handed out by askModels comes from this source, so a listModels call still blocked
// can end instead of running on after the window is gone.
PreferencesDialog::~PreferencesDialog() {
    stopAsking_.request_stop();
}

void PreferencesDialog::askModels(const std::string& baseUrl,
                                  std::function<void(Result<std::vector<std::string>>)> deliver) {
    ModelsQuery query;
    query.base_url = baseUrl;
    // The saved key is sent even when testing a typed, unsaved endpoint; with no key the query
    // carries an empty string.
    query.api_key = with_state_read(
        state_, [](const AppState& s) { return s.api_key.value_or(std::string()); });
    // The worker lambda holds copies of the hook, the query and a stop token, never `this`, so the
    // worker thread reads none of the window's members.
    runOnWorker(
        this,
        [list = hooks_.listModels, query = std::move(query), stop = stopAsking_.get_token()] {
            return list(query, stop);
        },
        std::move(deliver));
}

void PreferencesDialog::testConnection() {
    // The endpoint as typed, read as Save would read it.
    auto endpoint = readEndpoint(trimmedUtf8(general_->endpointField()->text()));
    // A refused endpoint still emits connectionTested, so each click ends in exactly one signal,
    // whichever way it goes.
    if (!endpoint) {
        general_->showConnectionRefused(QString::fromStdString(endpoint.error()));
        emit connectionTested();
        return;
    }
    general_->showConnectionTesting();
    // An empty field reads as nullopt, so the default service is tested, the one Save would leave
    // in use.
    askModels(endpoint->value_or(std::string(API_BASE_URL)),
              [this](Result<std::vector<std::string>> models) {
                  general_->showConnectionResult(models);
                  // A server that answered offers its own models from now on.
                  if (models) general_->showModels(models);
                  emit connectionTested();
              });
}

void PreferencesDialog::save() {
    // The keyring is written first only when there are key changes; without them the settings are
    // saved at once.
    if (!servers_->keyChanges().empty()) return storeKeysThenSave();
    saveSettings();
}

void PreferencesDialog::storeKeysThenSave() {
    // The endpoint is checked on a throwaway copy before the keyring is touched, so a refused
    // endpoint never leaves new keys stored while the settings stay unsaved.
    AppSettings probe = with_state_read(state_, [](const AppState& s) { return s.settings; });
    if (Status refused = general_->store(probe); !refused)
        return refuse(QString::fromStdString(refused.error()));
    // Without a keyring nothing is stored and the window stays open with the changes still shown.
    if (!hooks_.secrets) {
        ui_.status->setText("The keys cannot be stored: there is no keyring.");
        return;
    }
    // The keyring may ask the user to unlock it; the window waits, the program does not.
    setEnabled(false);
    ui_.status->setText("Storing the keys in the keyring...");
    runOnWorker(
        this,
        [secrets = hooks_.secrets, changes = servers_->keyChanges()] {
            return mcp::apply_server_key_changes(*secrets, changes);
        },
        [this](Status stored) {
            // The window is enabled again either way; on failure no setting is saved, and the Tool
            // Servers tab is shown so the keys can be changed.
            setEnabled(true);
            if (!stored) {
                ui_.status->setText("The keys could not be stored: " +
                                    QString::fromStdString(stored.error()));
                ui_.tabs->setCurrentWidget(servers_);
                return;
            }
            saveSettings();
        });
}

void PreferencesDialog::saveSettings() {
    // Every value is read (and the endpoint checked) before anything is stored.
    Status refused;
    Status written;
    std::vector<McpServerConfig> before, servers;
    with_state_write(state_, [&](AppState& s) {
        // The old server list is kept so that, after apply(), servers that kept running can be
        // told apart from those that restarted.
        before = s.settings.mcp_servers;
        AppSettings next = s.settings;  // what the window does not show stays as it is
        refused = general_->store(next);
        // A refused value returns from the lambda before anything is assigned, so the shared state
        // and the file stay as they were.
        if (!refused) return;
        tools_->store(next);
        servers_->store(next);
        s.settings = next;
        servers = s.settings.mcp_servers;
        // The file is written while the write lock is still held, so it holds exactly the settings
        // just put into the state.
        written = hooks_.saveSettings(s.settings);
    });
    // The refusal is shown only after the lock is released.
    if (!refused) return refuse(QString::fromStdString(refused.error()));
    // Answers shown from now on take the new formatting.
    setAnswerFormat(
        answerFormatOf(with_state_read(state_, [](const AppState& s) { return s.settings; })));
    // A failed write still leaves the new settings in force in memory and still closes the window;
    // only the warning tells the user.
    if (!written) warnNotWritten(written.error());
    if (hooks_.toolServers) {
        hooks_.toolServers->apply(servers);
        // A server that apply() kept running (same switch, same connection) would stay
        // connected with its old key; apply() restarted the others with the new one already.
        for (const mcp::ServerKeyChange& change : servers_->keyChanges()) {
            const McpServerConfig* was = mcp::find_server(before, change.server_id);
            const McpServerConfig* now = mcp::find_server(servers, change.server_id);
            // A key change for a server added or removed in this save finds no pair and is
            // skipped, as is a server that is switched off.
            if (was && now && was->enabled && now->enabled && mcp::same_connection(*was, *now))
                hooks_.toolServers->reconnect(change.server_id);
        }
    }
    // Deletion follows when the window was opened through showPreferences, which sets
    // WA_DeleteOnClose.
    accept();
}

void PreferencesDialog::refuse(const QString& reason) {
    ui_.status->setText(reason);
    // store() refuses only the endpoint, so the General tab is shown and the field is selected for
    // retyping.
    ui_.tabs->setCurrentWidget(general_);
    general_->endpointField()->setFocus();
    general_->endpointField()->selectAll();
}

void PreferencesDialog::warnNotWritten(const std::string& reason) {
    log_err("[STATE] Failed to save settings: {}", reason);
    // This window closes; the warning stays over the window that opened it.
    auto* box =
        new QMessageBox(QMessageBox::Warning, "Quorvel Desktop",
                        QString::fromStdString("The settings could not be saved: " + reason),
                        QMessageBox::Ok, parentWidget());
    // Plain text, so a reason with angle brackets is not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText("The new settings apply until Quorvel Desktop quits.");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

PreferencesDialog* showPreferences(SharedState state, UrlOpener& opener, QWidget* parent,
                                   PreferencesHooks hooks) {
    // QPointer turns null once the window is deleted on close, so the next call builds a fresh
    // one; a call that finds a window open ignores its own state, parent and hooks.
    static QPointer<PreferencesDialog> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return open;
    }
    open = new PreferencesDialog(std::move(state), opener, parent, std::move(hooks));
    open->setAttribute(Qt::WA_DeleteOnClose);  // built afresh at every opening
    open->show();
    return open;
}

}  // namespace quorvel::ui
