// The Preferences window: "General", "Tools" and "Tool Servers" tabs over the settings. Save
// stores the tool servers' new keys in the keyring, writes the shown values into the shared
// state and the settings file and hands the servers to the running program; Cancel, Escape and
// the window's close button change nothing. At most one is open at a time.
//
// Example (the menu action):
//   showPreferences(state, opener, mainWindow);   // returns at once; the window is modal
#pragma once

#include <QDialog>

#include <functional>
#include <stop_token>
#include <vector>

#include "core/api/chat_client.h"
#include "core/api/models.h"
#include "core/mcp/program_servers.h"
#include "core/platform.h"
#include "core/result.h"
#include "core/state/app_state.h"
#include "core/state/store.h"
#include "core/tools/calendar.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace quorvel::ui {

class GeneralPage;
class ToolsPage;
class ToolServersPage;

/// Where the window gets the calendar list and the server's models, and how it writes the
/// settings file.
struct PreferencesHooks {
    /// Lists the calendars; runs off the UI thread, may block. Empty when none can be listed.
    std::function<std::vector<CalendarInfo>()> listCalendars = list_calendars_for_preferences;
    /// Writes the settings file; runs on the UI thread with the state locked for writing.
    std::function<Status(const AppSettings&)> saveSettings = save_settings;
    /// Asks the chat service for its models; runs off the UI thread, may block until stopped.
    std::function<Result<std::vector<std::string>>(const ModelsQuery&, std::stop_token)>
        listModels = [](const ModelsQuery& query, std::stop_token stop) {
            return list_models(query, std::move(stop));
        };
    /// The running tool servers: their states are shown, and Save hands them the new list.
    std::shared_ptr<mcp::McpManager> toolServers = mcp::program_servers();
    /// Where the tool servers' keys are kept; without it keys cannot be set.
    SecretStore* secrets = nullptr;
};

class PreferencesDialog : public QDialog {
    Q_OBJECT
  public:
    /// Builds the window filled from the current settings and starts listing the calendars.
    /// `opener` starts the calendar accounts settings and must outlive the window.
    PreferencesDialog(SharedState state, UrlOpener& opener, QWidget* parent = nullptr,
                      PreferencesHooks hooks = {});
    ~PreferencesDialog() override;

    /// The "Tool Servers" tab.
    ToolServersPage* toolServersPage() const { return servers_; }

  signals:
    /// The calendar list has arrived and the calendar choice shows it.
    void calendarsShown();
    /// The server's model list (or why there is none) has arrived and the model choice shows it.
    void modelsShown();
    /// The outcome of "Test connection" is shown.
    void connectionTested();

  private:
    /// Asks the server at `baseUrl` for its models off the UI thread; `deliver` gets the answer
    /// on the UI thread while the window exists.
    void askModels(const std::string& baseUrl,
                   std::function<void(Result<std::vector<std::string>>)> deliver);
    void testConnection();
    void save();
    void storeKeysThenSave();
    void saveSettings();
    void refuse(const QString& reason);
    void warnNotWritten(const std::string& reason);

    SharedState state_;
    PreferencesHooks hooks_;
    std::stop_source stopAsking_;  // ends the model requests still running when the window goes
    GeneralPage* general_ = nullptr;
    ToolsPage* tools_ = nullptr;
    ToolServersPage* servers_ = nullptr;
    struct {
        QTabWidget* tabs = nullptr;
        QLabel* status = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* save = nullptr;
    } ui_;
};

/// Opens the Preferences window (modal, deleted when closed) or, when one is open already,
/// brings that one forward. Returns the open window; never waits for it to close.
PreferencesDialog* showPreferences(SharedState state, UrlOpener& opener, QWidget* parent = nullptr,
                                   PreferencesHooks hooks = {});

}  // namespace quorvel::ui
