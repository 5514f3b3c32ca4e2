/*
 * Lets the user add or edit one tool server in a modal form, and hands back the edited config
 * together with a separate record of what happened to its key. The constructor builds a name and
 * kind form above a stacked widget whose two pages hold the program fields and the URL and key
 * fields. The kind box switches between the pages, and load fills them from the given config. For
 * an existing remote server whose config holds no key, the key field's placeholder reports whether
 * a key is kept, taken from the caller's keyKept or from a worker-thread keyring lookup that ends
 * with keyLookupDone. accept parses and checks the fields and only then commits server_ and
 * keyEdit_; a failure goes through refuse, which leaves the dialog open.
 */
#include "ui/prefs/ToolServerDialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "core/mcp/server_form.h"
#include "core/mcp/server_keys.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/prefs/page_parts.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {
using namespace prefs_detail;

namespace {

// These indices are used both for the kind box items and for the stacked pages, which are added in
// the same order (local first), so one index picks both.
constexpr int LOCAL = 0;
constexpr int REMOTE = 1;
// The labels of the two forms (name and kind above, the kind's own fields below) line up.
constexpr int LABEL_WIDTH = 96;

// Builds a multi-line field where each line is one entry, so lines are not wrapped. Tab moves
// focus instead of inserting a tab, which keeps keyboard navigation through the form working.
QPlainTextEdit* linesField(const QString& placeholder, const char* name, QWidget* parent) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setTabChangesFocus(true);
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setFixedHeight(72);
    return field;
}

// The top form and each stacked page all use this layout with no margins and right-aligned labels,
// so their rows share one label column.
QFormLayout* form(QWidget* parent) {
    auto* layout = new QFormLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(8);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return layout;
}

// Adds "text" and `field` as a row, naming the field after its label.
void addRow(QFormLayout* layout, const QString& text, QWidget* field, QWidget* parent) {
    // Every label gets the same minimum width, so the label column has the same width in the top
    // form and on whichever page is shown.
    QLabel* label = plainLabel(text, 13, false, parent);
    label->setMinimumWidth(LABEL_WIDTH);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    nameAfterLabel(field, label);
    layout->addRow(label, field);
}

}  // namespace

ToolServerDialog::ToolServerDialog(const McpServerConfig& server, SecretStore* secrets,
                                   QWidget* parent, std::optional<bool> keyKept)
    : QDialog(parent), server_(server) {
    // An empty id marks a server not added yet. It picks the Add title here, makes load tick the
    // enabled box, and skips the key lookup below.
    setWindowTitle(server.id.empty() ? "Add Tool Server" : "Edit Tool Server");
    setModal(true);
    setFont(systemFont(13));
    setMinimumWidth(480);

    ui_.name = createTextField("Shown in Preferences and in the model's tool names", false, this);
    ui_.name->setObjectName("name");
    ui_.kind = new QComboBox(this);
    ui_.kind->setObjectName("kind");
    ui_.kind->addItem("Program on this computer");
    ui_.kind->addItem("Server at a URL");
    stack_ = new QStackedWidget(this);
    stack_->addWidget(buildLocalFields());
    stack_->addWidget(buildRemoteFields());
    // Only the kind box drives the stack from here on; load also sets the stack directly.
    connect(ui_.kind, &QComboBox::currentIndexChanged, stack_, &QStackedWidget::setCurrentIndex);
    ui_.enabled = new QCheckBox("Start this server and offer its tools", this);
    ui_.enabled->setObjectName("enabled");

    // Created without a parent because it is nested into the column layout further down, which
    // takes it over.
    auto* top = form(nullptr);
    addRow(top, "Name:", ui_.name, this);
    addRow(top, "Kind:", ui_.kind, this);

    ui_.status = plainLabel("", 12, false, this);
    ui_.status->setObjectName("status");
    ui_.status->setWordWrap(true);
    auto* cancel = createButton("Cancel", this);
    ui_.save = createButton("Save", this);
    ui_.save->setObjectName("save");
    ui_.save->setDefault(true);
    keepDefaultButtonReadable(ui_.save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Save goes through the overridden accept, which may refuse and keep the dialog open.
    connect(ui_.save, &QPushButton::clicked, this, &ToolServerDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(ui_.status, 1);
    buttons->addWidget(cancel);
    buttons->addWidget(ui_.save);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    column->addLayout(top);
    column->addWidget(stack_);
    column->addWidget(ui_.enabled);
    column->addSpacing(6);
    column->addLayout(buttons);

    load(server);
    // The key state only needs showing for a saved remote server whose config holds no key,
    // because load already reported a key in the settings file. keyKept is preferred over the
    // keyring because a change made earlier in the same window is not in the keyring yet.
    if (server.server_type != McpServerType::Remote || server.api_key || server.id.empty()) return;
    if (keyKept)
        showKeyState(*keyKept, "in the keyring");
    else if (secrets)
        lookUpStoredKey(*secrets);
}

QWidget* ToolServerDialog::buildLocalFields() {
    auto* page = new QWidget(this);
    auto* layout = form(page);
    ui_.program = createTextField("npx, or the path of a program", false, page);
    ui_.program->setObjectName("program");
    ui_.arguments = linesField("One argument per line", "arguments", page);
    ui_.environment = linesField("NAME=value, one per line", "environment", page);
    addRow(layout, "Program:", ui_.program, page);
    addRow(layout, "Arguments:", ui_.arguments, page);
    addRow(layout, "Environment:", ui_.environment, page);
    layout->addRow(new QWidget(page),
                   hintLabel("Started without a shell, with your rights; what it writes to "
                             "standard error goes to the log.",
                             page));
    return page;
}

QWidget* ToolServerDialog::buildRemoteFields() {
    auto* page = new QWidget(this);
    auto* layout = form(page);
    ui_.url = createTextField("https://example.org/mcp", false, page);
    ui_.url->setObjectName("url");
    // The "None" placeholder is the default key state; showKeyState or the lookup replaces it.
    ui_.key = createTextField("None", true, page);
    ui_.key->setObjectName("key");
    ui_.removeKey = new QCheckBox("Remove the key", page);
    ui_.removeKey->setObjectName("removeKey");
    // Stays hidden until a key is known to exist; accept ignores its check state while it is
    // hidden.
    ui_.removeKey->setVisible(false);
    // Ticking removal disables the key field, so a typed key cannot be sent along with a removal;
    // accept also tests removal first.
    connect(ui_.removeKey, &QCheckBox::toggled, ui_.key, &QWidget::setDisabled);
    addRow(layout, "URL:", ui_.url, page);
    addRow(layout, "Key:", ui_.key, page);
    layout->addRow(new QWidget(page), ui_.removeKey);
    layout->addRow(new QWidget(page),
                   hintLabel("Sent as a bearer token, to this server only; kept in the "
                             "keyring.",
                             page));
    return page;
}

void ToolServerDialog::load(const McpServerConfig& server) {
    ui_.name->setText(toQString(server.name));
    // Any server type other than Local is shown on the remote page.
    const int kind = server.server_type == McpServerType::Local ? LOCAL : REMOTE;
    ui_.kind->setCurrentIndex(kind);
    stack_->setCurrentIndex(kind);
    // A new server starts ticked whatever its enabled field holds.
    ui_.enabled->setChecked(server.id.empty() || server.enabled);
    // Only the page for the server's kind is filled, and accept reads only the page the kind box
    // selects.
    if (kind == LOCAL) {
        ui_.program->setText(toQString(server.address));
        ui_.arguments->setPlainText(toQString(mcp::arguments_text(server.args)));
        ui_.environment->setPlainText(toQString(mcp::environment_text(server.env)));
    } else {
        ui_.url->setText(toQString(server.address));
    }
    // A key held in the settings file is reported as kept; accept drops it from the config if the
    // user sets or removes a key here.
    if (server.api_key) showKeyState(true, "in the settings file");
}

void ToolServerDialog::lookUpStoredKey(SecretStore& secrets) {
    ui_.key->setPlaceholderText("Looking in the keyring...");
    // The keyring is read off the UI thread. The store is captured by reference, which is why the
    // header requires it to outlive the dialog; the id is captured by value.
    runOnWorker(
        this, [&secrets, id = server_.id] { return mcp::load_server_key(secrets, id); },
        [this](Result<std::optional<std::string>, SecretError> key) {
            // The result has three outcomes: the keyring could not be read, a key exists, or there
            // is none. keyLookupDone is emitted after each of them.
            if (!key)
                ui_.key->setPlaceholderText("The keyring could not be read");
            else if (*key)
                showKeyState(true, "in the keyring");
            else
                ui_.key->setPlaceholderText("None");
            emit keyLookupDone();
        });
}

void ToolServerDialog::showKeyState(bool hasKey, const QString& where) {
    // For example, where "in the keyring" gives "Unchanged (kept in the keyring)". A field left
    // empty at Save therefore keeps the key.
    ui_.key->setPlaceholderText(hasKey ? "Unchanged (kept " + where + ")" : "None");
    ui_.removeKey->setVisible(hasKey);
}

// Works on a copy of server_, so a refused save leaves server_ and keyEdit_ as they were. The id
// and any members not read from the form carry over.
void ToolServerDialog::accept() {
    McpServerConfig next = server_;
    next.name = trimmedUtf8(ui_.name->text());
    next.enabled = ui_.enabled->isChecked();
    // Defaults to Keep: an empty key field with removal unticked leaves the stored key alone.
    ServerKeyEdit key;
    if (ui_.kind->currentIndex() == LOCAL) {
        next.server_type = McpServerType::Local;
        next.address = trimmedUtf8(ui_.program->text());
        // Arguments are taken as typed. The environment can fail to parse; its error then goes to
        // the status line and focus goes to that field.
        next.args = mcp::parse_arguments(ui_.arguments->toPlainText().toStdString());
        auto env = mcp::parse_environment(ui_.environment->toPlainText().toStdString());
        if (!env) return refuse(env.error(), ui_.environment);
        next.env = std::move(*env);
    } else {
        next.server_type = McpServerType::Remote;
        next.address = trimmedUtf8(ui_.url->text());
        // Checking that the box is visible means a box hidden because no key exists can never
        // cause a removal.
        if (ui_.removeKey->isVisible() && ui_.removeKey->isChecked()) {
            key.kind = ServerKeyEdit::Kind::Remove;
        } else if (const std::string typed = trimmedUtf8(ui_.key->text()); !typed.empty()) {
            // A key that contains a carriage return or a line feed is refused, and the key field
            // gets focus.
            if (typed.find_first_of("\r\n") != std::string::npos)
                return refuse("The key holds a line break.", ui_.key);
            key = {ServerKeyEdit::Kind::Set, typed};
        }
        // A key set or removed here lives in the keyring only.
        if (key.kind != ServerKeyEdit::Kind::Keep) next.api_key.reset();
    }
    // check_server validates the whole config. Focus goes to the name when the name is empty,
    // otherwise to the program or URL field of the chosen kind.
    if (Status ok = mcp::check_server(next); !ok)
        return refuse(ok.error(), next.name.empty()                          ? ui_.name
                                  : next.server_type == McpServerType::Local ? ui_.program
                                                                             : ui_.url);
    // Results are stored only after every check has passed; callers read server() and keyEdit()
    // once the dialog is accepted.
    server_ = std::move(next);
    keyEdit_ = std::move(key);
    QDialog::accept();
}

// Does not close the dialog. The message stays until the next refusal replaces it.
void ToolServerDialog::refuse(const std::string& reason, QWidget* field) {
    ui_.status->setText(toQString(reason));
    field->setFocus();
}

}  // namespace quorvel::ui
