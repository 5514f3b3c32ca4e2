// The "Tool Servers" tab of the Preferences window: the external tool servers of the settings,
// each with a check box that starts or stops it and its state as the running program sees it
// (connecting, connected with its tool count, or its error), refreshed while the tab is open.
// Add, Edit and Remove change the list that Save stores; Reconnect acts at once.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "core/mcp/manager.h"
#include "core/mcp/server_keys.h"
#include "core/platform.h"
#include "core/state/app_state.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel::ui {

class ToolServerDialog;

class ToolServersPage : public QWidget {
    Q_OBJECT
  public:
    /// `servers` is the running program's manager (may be null: no states shown, no
    /// Reconnect); `secrets` keeps the servers' keys (may be null: keys cannot be looked up)
    /// and must outlive the page.
    ToolServersPage(std::shared_ptr<mcp::McpManager> servers, SecretStore* secrets,
                    QWidget* parent = nullptr);

    /// Shows the servers of `settings`.
    void load(const AppSettings& settings);

    /// Writes the list into `settings`. The tools the user always allows are taken from
    /// `settings` where it holds the same server (a choice made while the window was open
    /// stays).
    void store(AppSettings& settings) const;

    /// The keys to store or remove before the settings are saved.
    const std::vector<mcp::ServerKeyChange>& keyChanges() const { return keyChanges_; }

    /// The list widget and buttons, for tests.
    QTreeWidget* list() const { return ui_.list; }
    QPushButton* addButton() const { return ui_.add; }
    QPushButton* editButton() const { return ui_.edit; }
    QPushButton* removeButton() const { return ui_.remove; }
    QPushButton* reconnectButton() const { return ui_.reconnect; }
    QLabel* detailLabel() const { return ui_.detail; }

    /// Shows the manager's states now where they changed (the page also looks twice a second
    /// while shown).
    void refreshStates();

  signals:
    /// A server dialog opened from this page (Add or Edit); it is modal and deletes itself.
    void serverDialogOpened(ToolServerDialog* dialog);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void openDialog(int row);
    void apply(int row, const ToolServerDialog& dialog);
    void removeSelected();
    void fillRow(int row);
    void showState(int row);
    void updateButtons();
    int selectedRow() const;
    std::string stateText(const McpServerConfig& server, std::string* detail) const;

    std::shared_ptr<mcp::McpManager> manager_;
    SecretStore* secrets_;
    std::vector<McpServerConfig> servers_;
    std::vector<McpServerConfig> saved_;  // as loaded: the running servers' settings
    std::vector<mcp::ServerKeyChange> keyChanges_;
    std::vector<mcp::ServerStatus> statuses_;
    struct {
        QTreeWidget* list = nullptr;
        QPushButton* add = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* remove = nullptr;
        QPushButton* reconnect = nullptr;
        QLabel* detail = nullptr;
        QTimer* refresh = nullptr;
    } ui_;
};

}  // namespace quorvel::ui
