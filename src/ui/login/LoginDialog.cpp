/*
 * Builds and runs the API key dialog: connectClicked checks the pasted key with keyProblem, then
 * saves it to the secret store on a worker thread. saveDone runs back on the UI thread and either
 * shows the error or writes the key into the shared state and accepts. While a save is running,
 * saving_ disables the controls and blocks both Connect and reject, so the dialog cannot close
 * with a save still pending. show_login_dialog runs the dialog modally and reports whether a key
 * was saved.
 */
#include "ui/login/LoginDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/keyring/api_key.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/theme.h"
#include "ui/toolkit/window.h"

namespace quorvel::ui {
namespace {

// The dialog's content size; the row heights and gaps in build are chosen to fit inside it.
constexpr int kWidth = 480;
constexpr int kHeight = 400;
constexpr int kSide = 24;  // left and right margin of the text column

// A control of fixed height in the text column, full width.
void addRow(QVBoxLayout* column, QWidget* widget, int height, int spaceBefore) {
    // Each gap goes before its widget, so the first row passes 0.
    column->addSpacing(spaceBefore);
    widget->setFixedHeight(height);
    column->addWidget(widget);
}

}  // namespace

// Returns an empty string when the key is acceptable, otherwise the message to show. Callers pass
// the trimmed key, so input that is only whitespace gets the empty-key message.
QString keyProblem(const QString& key) {
    if (key.isEmpty()) return QStringLiteral("Please enter an API key");
    for (QChar c : key) {
        // A control character would break the Authorization header the key is sent in.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("The API key must not contain control characters");
    }
    return {};
}

LoginDialog::LoginDialog(SharedState state, SecretStore& secrets, UrlOpener& opener,
                         QWidget* parent, KeyPurpose purpose)
    : QDialog(parent), state_(std::move(state)), secrets_(secrets), opener_(opener) {
    const QString title = purpose == KeyPurpose::Change ? QStringLiteral("Change API Key")
                                                        : QStringLiteral("Connect to Quorvel AI");
    setUpWindow(this, title, false, kWidth, kHeight);
    build(purpose);
    // The console button only asks the opener to open the URL; the dialog stays open.
    connect(ui_.console, &QPushButton::clicked, this, [this] { opener_.open_url(CONSOLE_URL); });
    // Exit goes through the overridden reject, so it does nothing while a save is running.
    connect(ui_.exit, &QPushButton::clicked, this, &LoginDialog::reject);
    connect(ui_.connect, &QPushButton::clicked, this, &LoginDialog::connectClicked);
}

void LoginDialog::build(KeyPurpose purpose) {
    const bool change = purpose == KeyPurpose::Change;
    // The heading reuses the window title, so build must run after setUpWindow has set it.
    ui_.title = createLabel(windowTitle(), true, 18);
    // %1 is filled with the label of the confirming button created below, so the instructions
    // match it.
    ui_.instructions = createLabel(QStringLiteral("To get started:\n"
                                                  "1. Open the Quorvel Console\n"
                                                  "2. Create or copy your API key\n"
                                                  "3. Paste it below and click %1")
                                       .arg(change ? "Save" : "Connect"),
                                   false, 13);
    ui_.instructions->setWordWrap(true);
    ui_.console = createButton(QStringLiteral("Open Quorvel Console"));
    ui_.fieldLabel = createLabel(QStringLiteral("API Key:"), true, 13);
    ui_.key = createTextField(QStringLiteral("Paste your Quorvel API key here"), true);
    ui_.status = createLabel(QString(), false, 12);
    // The design's greys and red are for a light window; a dark one gets lighter ones.
    followPalette(this, [this] {
        setTextColor(ui_.instructions, themed(colorRgba(0.6, 0.6, 0.6), windowTextShade(0.7)));
        setTextColor(ui_.status, themed(colorRgba(0.9, 0.2, 0.2), colorRgba(1.0, 0.45, 0.45)));
    });
    ui_.exit = createButton(change ? QStringLiteral("Cancel") : QStringLiteral("Exit"));
    ui_.connect = createButton(change ? QStringLiteral("Save") : QStringLiteral("Connect"));
    ui_.connect->setDefault(true);  // Return anywhere in the dialog connects
    keepDefaultButtonReadable(ui_.connect);

    for (QLabel* label : {ui_.title, ui_.instructions, ui_.fieldLabel, ui_.status})
        label->setAlignment(Qt::AlignCenter);
    ui_.key->setObjectName(QStringLiteral("keyField"));
    ui_.status->setObjectName(QStringLiteral("statusLabel"));
    ui_.console->setObjectName(QStringLiteral("consoleButton"));
    ui_.exit->setObjectName(QStringLiteral("exitButton"));
    ui_.connect->setObjectName(QStringLiteral("connectButton"));
    nameAfterLabel(ui_.key, ui_.fieldLabel);

    // Heights and gaps give each control its place in the 480 x 400 content, top to bottom.
    auto* column = new QVBoxLayout;
    // Only side margins are set here; the page layout below supplies the top and bottom margins.
    column->setContentsMargins(kSide, 0, kSide, 0);
    column->setSpacing(0);
    // With the page's 30-pixel top margin and a 24-pixel field, the rows end at
    // 30+30+10+75+13+32+18+20+8+24 = 260, so the status starts at 270, well above the button row
    // at 348 to 380.
    addRow(column, ui_.title, 30, 0);
    addRow(column, ui_.instructions, 75, 10);
    auto* consoleRow = new QHBoxLayout;
    setFixedSizeFitting(ui_.console, {200, 32});
    // The stretches on both sides centre the 200-pixel console button.
    consoleRow->addStretch();
    consoleRow->addWidget(ui_.console);
    consoleRow->addStretch();
    column->addSpacing(13);
    column->addLayout(consoleRow);
    addRow(column, ui_.fieldLabel, 20, 18);
    addRow(column, ui_.key, fittingSize(ui_.key, {0, 24}).height(), 8);
    // A keyring's error can be long: it wraps into the free space below its line, uncut.
    column->addSpacing(10);
    ui_.status->setWordWrap(true);
    ui_.status->setMinimumHeight(20);
    column->addWidget(ui_.status);

    auto* buttons = new QHBoxLayout;
    // The leading stretch pushes Exit and Connect against a 20-pixel right inset.
    buttons->setContentsMargins(0, 0, 20, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    for (QPushButton* button : {ui_.exit, ui_.connect}) {
        setFixedSizeFitting(button, {90, 32});
        buttons->addWidget(button);
    }

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 30, 0, 20);
    page->setSpacing(0);
    page->addLayout(column);
    // The stretch takes all spare height, keeping the column at the top and the buttons at the
    // bottom.
    page->addStretch();
    page->addLayout(buttons);
    // Reading order: top to bottom, then left to right along the button row.
    setTabOrder(ui_.console, ui_.key);
    setTabOrder(ui_.key, ui_.exit);
    setTabOrder(ui_.exit, ui_.connect);
    // The key field starts with focus so a key can be pasted straight away.
    ui_.key->setFocus();
}

void LoginDialog::reject() {
    // Escape and the window's close button also reach reject, so none of them closes the dialog
    // while a save is running.
    if (saving_) return;
    QDialog::reject();
}

void LoginDialog::connectClicked() {
    if (saving_) return;
    // Whitespace around a pasted key is dropped both for the check and for the value that is
    // saved.
    const QString trimmed = ui_.key->text().trimmed();
    if (const QString problem = keyProblem(trimmed); !problem.isEmpty()) {
        ui_.status->setText(problem);
        return;
    }
    // Controls are disabled before the worker starts, so a second click or Return cannot start
    // another save.
    setBusy(true);
    std::string key = toUtf8(trimmed);
    runOnWorker(
        this,
        [&secrets = secrets_, key]() -> std::optional<std::string> {
            // Only the error's message text comes back to the UI thread; nullopt means the key was
            // saved.
            if (auto saved = save_api_key(secrets, key); !saved) return saved.error().message();
            return std::nullopt;
        },
        [this, key](std::optional<std::string> error) { saveDone(key, error); });
}

void LoginDialog::saveDone(const std::string& key, const std::optional<std::string>& error) {
    setBusy(false);
    if (error) {
        ui_.status->setText(QStringLiteral("Error saving key: %1").arg(toQString(*error)));
        // Focus goes back to the key field so the key can be corrected and saved again.
        ui_.key->setFocus();
        emit saveFinished(false);
        return;
    }
    // The key enters the shared state only after the secret store has accepted it.
    with_state_write(state_, [&](AppState& s) { s.api_key = key; });
    emit saveFinished(true);
    // accept ends exec in show_login_dialog with Accepted.
    accept();
}

void LoginDialog::setBusy(bool busy) {
    saving_ = busy;
    // The key field and all three buttons are enabled or disabled together; the status label stays
    // enabled so it can show errors.
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui_.key, ui_.console, ui_.exit, ui_.connect})
        control->setEnabled(!busy);
}

// exec blocks until accept or reject; showing, raising and activating first bring the dialog to
// the front.
bool show_login_dialog(const SharedState& state, SecretStore& secrets, UrlOpener& opener) {
    LoginDialog dialog(state, secrets, opener);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace quorvel::ui
