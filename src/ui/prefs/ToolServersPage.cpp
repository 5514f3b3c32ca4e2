/*
 * Keeps an editable copy of the settings' tool servers and shows it as a two-column list: the name
 * with an enable check box, and a state text. load copies the settings into servers_ and into
 * saved_, the copy the running servers were started from. The dialog, the check box and Remove
 * change only servers_ and keyChanges_, and store writes servers_ back. stateText compares each
 * entry with its saved one to tell whether Save will start, stop or restart it; otherwise it reads
 * the manager's last statuses, which a timer polls while the page is shown. Key edits build up in
 * keyChanges_, at most one per server id, for the caller to apply before saving.
 */
#include "ui/prefs/ToolServersPage.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "core/mcp/server_form.h"
#include "ui/prefs/ToolServerDialog.h"
#include "ui/prefs/page_parts.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {
using namespace prefs_detail;

namespace {

// 500 ms gives the two checks a second that the header promises.
constexpr int STATE_REFRESH_MS = 500;

// Where the server is: the program with its arguments, or the URL.
std::string whereText(const McpServerConfig& server) {
    // For example, address "npx" with args "-y" and "pkg" gives "npx -y pkg"; with no args the
    // text is the address alone.
    std::string text = server.address;
    for (const std::string& arg : server.args) text += " " + arg;
    return text;
}

QPushButton* pageButton(const QString& text, const char* name, QWidget* parent) {
    QPushButton* b = createButton(text, parent);
    b->setObjectName(name);
    b->setMinimumWidth(84);
    return b;
}

}  // namespace

ToolServersPage::ToolServersPage(std::shared_ptr<mcp::McpManager> servers, SecretStore* secrets,
                                 QWidget* parent)
    : QWidget(parent), manager_(std::move(servers)), secrets_(secrets) {
    setFont(systemFont(13));
    ui_.list = new QTreeWidget(this);
    ui_.list->setObjectName("servers");
    ui_.list->setAccessibleName("External tool servers");
    ui_.list->setColumnCount(2);
    ui_.list->setHeaderLabels({"Server", "State"});
    ui_.list->setRootIsDecorated(false);
    ui_.list->setUniformRowHeights(true);
    ui_.list->header()->setStretchLastSection(true);
    ui_.list->setColumnWidth(0, 170);
    connect(ui_.list, &QTreeWidget::itemSelectionChanged, this, &ToolServersPage::updateButtons);
    connect(ui_.list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { openDialog(ui_.list->indexOfTopLevelItem(item)); });
    connect(ui_.list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        const int row = ui_.list->indexOfTopLevelItem(item);
        // itemChanged fires for any change to an item, but only column 0 (the check box) matters
        // here, and rows outside servers_ are ignored. A change that leaves enabled as it was is
        // skipped. Otherwise fillRow redraws the row, so its state can become, say, "Stops when
        // you save".
        if (column != 0 || row < 0 || static_cast<size_t>(row) >= servers_.size()) return;
        const bool on = item->checkState(0) == Qt::Checked;
        if (servers_[static_cast<size_t>(row)].enabled == on) return;
        servers_[static_cast<size_t>(row)].enabled = on;
        fillRow(row);
        updateButtons();
    });

    ui_.add = pageButton("Add...", "add", this);
    ui_.edit = pageButton("Edit...", "edit", this);
    ui_.remove = pageButton("Remove", "remove", this);
    ui_.reconnect = pageButton("Reconnect", "reconnect", this);
    connect(ui_.add, &QPushButton::clicked, this, [this] { openDialog(-1); });
    connect(ui_.edit, &QPushButton::clicked, this, [this] { openDialog(selectedRow()); });
    connect(ui_.remove, &QPushButton::clicked, this, &ToolServersPage::removeSelected);
    // Reconnect acts at once through the manager rather than at save. refreshStates shows the new
    // phase if it has already changed, and the timer picks up later ones.
    connect(ui_.reconnect, &QPushButton::clicked, this, [this] {
        const int row = selectedRow();
        if (row < 0 || !manager_) return;
        manager_->reconnect(servers_[static_cast<size_t>(row)].id);
        refreshStates();
    });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(ui_.add);
    buttons->addWidget(ui_.edit);
    buttons->addWidget(ui_.remove);
    buttons->addStretch();
    buttons->addWidget(ui_.reconnect);

    ui_.detail = plainLabel("", 12, false, this);
    ui_.detail->setObjectName("detail");
    ui_.detail->setWordWrap(true);
    ui_.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui_.detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui_.detail->setMinimumHeight(54);

    auto* title = plainLabel("External Tool Servers", 14, true, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(title);
    column->addWidget(
        hintLabel("Programs and services that give the model more tools, over the "
                  "Model Context Protocol. Each tool asks before its first use "
                  "unless you always allow it.",
                  this));
    column->addWidget(ui_.list, 1);
    column->addLayout(buttons);
    column->addWidget(ui_.detail);

    // Runs only while the page is shown.
    ui_.refresh = new QTimer(this);
    // The timer is started and stopped by showEvent and hideEvent.
    ui_.refresh->setInterval(STATE_REFRESH_MS);
    connect(ui_.refresh, &QTimer::timeout, this, &ToolServersPage::refreshStates);
    updateButtons();
}

void ToolServersPage::load(const AppSettings& settings) {
    // saved_ is not touched by store; it stays as loaded until the next load, so state texts keep
    // comparing against what the running servers use.
    servers_ = saved_ = settings.mcp_servers;
    // Pending key changes belong to the previous load, so they are dropped.
    keyChanges_.clear();
    ui_.list->clear();
    for (size_t i = 0; i < servers_.size(); ++i) {
        ui_.list->addTopLevelItem(new QTreeWidgetItem);
        fillRow(static_cast<int>(i));
    }
    refreshStates();
    // Selecting the first row fills the detail line for it; updateButtons also covers an empty
    // list.
    if (!servers_.empty()) ui_.list->setCurrentItem(ui_.list->topLevelItem(0));
    updateButtons();
}

void ToolServersPage::store(AppSettings& settings) const {
    // Writes servers_, but takes always_allowed_tools from settings for each server found there by
    // id. A server added in this window keeps its own list, and removed servers are simply absent.
    std::vector<McpServerConfig> next = servers_;
    for (McpServerConfig& server : next)
        if (const McpServerConfig* now = mcp::find_server(settings.mcp_servers, server.id))
            server.always_allowed_tools = now->always_allowed_tools;
    settings.mcp_servers = std::move(next);
}

void ToolServersPage::showEvent(QShowEvent* event) {
    // Refreshes at once so the states are current before the first tick. Without a manager the
    // timer never starts.
    QWidget::showEvent(event);
    refreshStates();
    if (manager_) ui_.refresh->start();
}

void ToolServersPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ui_.refresh->stop();
}

void ToolServersPage::refreshStates() {
    if (!manager_) return;
    // Most ticks find nothing new; only the state column follows the manager.
    std::vector<mcp::ServerStatus> now = manager_->statuses();
    // The whole status vector is compared, so a tick with no change redraws nothing. Otherwise
    // every row's state column is redrawn, along with the detail line and the Reconnect button.
    if (now == statuses_) return;
    statuses_ = std::move(now);
    for (int row = 0; row < ui_.list->topLevelItemCount(); ++row) showState(row);
    updateButtons();
}

std::string ToolServersPage::stateText(const McpServerConfig& server, std::string* detail) const {
    // Checks run in this order: a server missing from saved_ is new; a changed enabled flag or
    // connection is pending until Save; a disabled server is Off; otherwise the manager's status
    // is used. For example, saved enabled but now unticked gives "Stops when you save". The
    // optional detail is filled only for Connected (when the status names a server) and for
    // Failed.
    const McpServerConfig* saved = mcp::find_server(saved_, server.id);
    if (!saved) return server.enabled ? "Starts when you save" : "Off";
    if (saved->enabled != server.enabled || !mcp::same_connection(*saved, server))
        return server.enabled ? (saved->enabled ? "Restarts when you save" : "Starts when you save")
                              : "Stops when you save";
    if (!server.enabled) return "Off";
    auto it = std::find_if(statuses_.begin(), statuses_.end(),
                           [&](const mcp::ServerStatus& s) { return s.id == server.id; });
    // "On" is shown when there is no manager, or no status for this id yet.
    if (!manager_ || it == statuses_.end()) return "On";
    switch (it->phase) {
        case mcp::ServerPhase::Off:
            return "Off";
        case mcp::ServerPhase::Connecting:
            return "Connecting...";
        case mcp::ServerPhase::Connected:
            if (detail && !it->server.empty()) *detail = "Connected to " + it->server + ".";
            // For example, a tool_count of 1 gives "Connected · 1 tool", and 3 gives "Connected ·
            // 3 tools".
            return "Connected · " + std::to_string(it->tool_count) +
                   (it->tool_count == 1 ? " tool" : " tools");
        case mcp::ServerPhase::Failed:
            if (detail) *detail = "Failed: " + it->error;
            return "Failed: " + it->error;
    }
    // Reached only for a phase value outside the cases above; it gives an empty state text.
    return {};
}

void ToolServersPage::fillRow(int row) {
    QTreeWidgetItem* item = ui_.list->topLevelItem(row);
    const McpServerConfig& server = servers_[static_cast<size_t>(row)];
    const QSignalBlocker quiet(ui_.list);  // filling is not the user's toggle
    // The flags leave out editing, so a name can only change through the dialog.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, server.enabled ? Qt::Checked : Qt::Unchecked);
    item->setText(0, toQString(server.name));
    item->setToolTip(0, toQString(whereText(server)));
    showState(row);
}

void ToolServersPage::showState(int row) {
    QTreeWidgetItem* item = ui_.list->topLevelItem(row);
    // Blocks signals so setting the text does not reach the itemChanged handler.
    const QSignalBlocker quiet(ui_.list);
    const QString state = toQString(stateText(servers_[static_cast<size_t>(row)], nullptr));
    item->setText(1, state);
    item->setToolTip(1, state);
}

int ToolServersPage::selectedRow() const {
    QTreeWidgetItem* item = ui_.list->currentItem();
    // A current item can remain after the selection is cleared, so both conditions are required.
    if (!item || !item->isSelected()) return -1;
    return ui_.list->indexOfTopLevelItem(item);
}

void ToolServersPage::updateButtons() {
    const int row = selectedRow();
    ui_.edit->setEnabled(row >= 0);
    ui_.remove->setEnabled(row >= 0);
    bool running = false;
    std::string detail;
    if (row >= 0) {
        const McpServerConfig& server = servers_[static_cast<size_t>(row)];
        const McpServerConfig* saved = mcp::find_server(saved_, server.id);
        // Reconnect is offered only for a server running as saved and unchanged here: there is a
        // manager, the server is enabled in saved_ and still enabled, and its connection is the
        // same.
        running = manager_ && saved && saved->enabled && server.enabled &&
                  mcp::same_connection(*saved, server);
        // Only the detail out-parameter is used. A result looks like "Program: npx -y pkg",
        // followed on a new line by, for instance, "Connected to ..." or "Failed: ...".
        stateText(server, &detail);
        detail = (server.server_type == McpServerType::Local ? "Program: " : "URL: ") +
                 whereText(server) + (detail.empty() ? "" : "\n" + detail);
    }
    ui_.reconnect->setEnabled(running);
    ui_.detail->setText(toQString(detail));
}

void ToolServersPage::openDialog(int row) {
    McpServerConfig server;
    // A row of -1 (Add) leaves the config default, so its id is empty.
    if (row >= 0) server = servers_[static_cast<size_t>(row)];
    // A key set or removed earlier in this window is known here; the keyring has it only later.
    std::optional<bool> keyKept;
    // The last change for this id decides: a Set gives true and a Remove gives false. With no
    // pending change, keyKept stays empty and the dialog asks the keyring.
    for (const mcp::ServerKeyChange& change : keyChanges_)
        if (change.server_id == server.id) keyKept = change.key.has_value();
    auto* dialog = new ToolServerDialog(server, secrets_, this, keyKept);
    // open() does not block, and apply runs from the accepted signal. The dialog deletes itself
    // when closed, so its pointer is kept only inside that handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, row, dialog] { apply(row, *dialog); });
    // Emitted before the dialog opens, so receivers can reach it at once.
    emit serverDialogOpened(dialog);
    dialog->open();
}

void ToolServersPage::apply(int row, const ToolServerDialog& dialog) {
    McpServerConfig server = dialog.server();
    if (row < 0) {
        // The new id must differ from the current ids and the loaded ones. A removed server's key
        // removal may still be pending under its id, so that id must not be reused.
        std::vector<std::string> ids;
        for (const McpServerConfig& s : servers_) ids.push_back(s.id);
        for (const McpServerConfig& s : saved_) ids.push_back(s.id);  // a removed one's key
        server.id = mcp::new_server_id(server.name, ids);
        servers_.push_back(server);
        // The new item goes last, matching the index of the new entry in servers_.
        ui_.list->addTopLevelItem(new QTreeWidgetItem);
        row = static_cast<int>(servers_.size()) - 1;
    } else {
        // An edited server replaces its entry and keeps the id it was opened with.
        servers_[static_cast<size_t>(row)] = server;
    }
    const ServerKeyEdit& key = dialog.keyEdit();
    // Each id keeps at most one pending change: a new Set or Remove replaces any earlier one, and
    // Keep leaves an earlier one in place.
    if (key.kind != ServerKeyEdit::Kind::Keep) {
        std::erase_if(keyChanges_, [&](auto& c) { return c.server_id == server.id; });
        keyChanges_.push_back({server.id, key.kind == ServerKeyEdit::Kind::Set
                                              ? std::optional<std::string>(key.key)
                                              : std::nullopt});
    }
    fillRow(row);
    // The added or edited row becomes current, which updates the detail line.
    ui_.list->setCurrentItem(ui_.list->topLevelItem(row));
    updateButtons();
}

void ToolServersPage::removeSelected() {
    const int row = selectedRow();
    if (row < 0) return;
    const McpServerConfig removed = servers_[static_cast<size_t>(row)];
    servers_.erase(servers_.begin() + row);
    // Rows of later items shift along with servers_, so list rows and vector indices stay matched.
    delete ui_.list->takeTopLevelItem(row);
    // Its key goes with it.
    std::erase_if(keyChanges_, [&](auto& c) { return c.server_id == removed.id; });
    // Only a remote server found in saved_ gets a pending removal. For others, dropping the
    // pending change above is all that is done.
    if (removed.server_type == McpServerType::Remote && mcp::find_server(saved_, removed.id))
        keyChanges_.push_back({removed.id, std::nullopt});
    updateButtons();
}

}  // namespace quorvel::ui
