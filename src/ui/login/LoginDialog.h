// The dialog that asks for the API key when none is stored: it explains where to get one,
// opens the service console, and saves the key in the keyring and the application state.
#pragma once

#include <QDialog>
#include <QString>

#include "core/platform.h"
#include "core/state/app_state.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::ui {

/// Where the user gets an API key.
inline constexpr const char* CONSOLE_URL =
    "https://console.quorvel.ai/ferrolith?workspace_dialog=apiKeys";

/// What the key form is shown for: the first key at start-up ("Connect to Quorvel AI", left
/// with "Exit"), or a new key while the program runs ("Change API Key", left with "Cancel").
enum class KeyPurpose { Connect, Change };

/// Accepted once a key was saved in the keyring and put into the state (the next request uses
/// it); rejected by "Exit" ("Cancel"), Escape or the title-bar close button. The keyring is
/// written on a worker thread; the controls are disabled meanwhile and the dialog cannot be
/// left.
class LoginDialog final : public QDialog {
    Q_OBJECT

  public:
    /// `secrets` and `opener` must outlive the dialog and any save it started.
    LoginDialog(SharedState state, SecretStore& secrets, UrlOpener& opener,
                QWidget* parent = nullptr, KeyPurpose purpose = KeyPurpose::Connect);

    /// Leaves the dialog unless a save is running.
    void reject() override;

  signals:
    /// A save ended; `saved` tells whether the key is now stored.
    void saveFinished(bool saved);

  private:
    void build(KeyPurpose purpose);
    void connectClicked();
    void saveDone(const std::string& key, const std::optional<std::string>& error);
    void setBusy(bool busy);

    SharedState state_;
    SecretStore& secrets_;
    UrlOpener& opener_;
    bool saving_ = false;
    struct {
        QLabel* title = nullptr;
        QLabel* instructions = nullptr;
        QPushButton* console = nullptr;
        QLabel* fieldLabel = nullptr;
        QLineEdit* key = nullptr;
        QLabel* status = nullptr;
        QPushButton* exit = nullptr;
        QPushButton* connect = nullptr;
    } ui_;
};

/// Shows the dialog modally and returns true when the user saved a key (it is then in the
/// state too), false when they left without one.
bool show_login_dialog(const SharedState& state, SecretStore& secrets, UrlOpener& opener);

/// Why `key` (already trimmed) cannot be used, or an empty text when it can.
QString keyProblem(const QString& key);

}  // namespace quorvel::ui
