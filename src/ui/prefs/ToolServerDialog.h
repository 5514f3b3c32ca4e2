// Adding or editing one external tool server: its name, whether it is a program on this
// computer (program, arguments one per line, KEY=VALUE environment lines) or a server at an
// http or https URL (with an optional key, which goes to the secret store, never the settings
// file), and whether it is started.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/state/app_state.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace quorvel::ui {

/// What the user did to a server's key in the dialog.
struct ServerKeyEdit {
    enum class Kind { Keep, Set, Remove };
    Kind kind = Kind::Keep;
    std::string key;  ///< Set: the new key
};

class ToolServerDialog : public QDialog {
    Q_OBJECT
  public:
    /// Edits `server` (a new one has an empty id). Whether a key is kept for the server is
    /// `keyKept` where the caller knows it (a key set or removed earlier in the same window, not
    /// stored yet); else `secrets`, when given, is asked off the UI thread. `secrets` must
    /// outlive the dialog.
    ToolServerDialog(const McpServerConfig& server, SecretStore* secrets, QWidget* parent,
                     std::optional<bool> keyKept = std::nullopt);

    /// The server as accepted (valid whenever the dialog was accepted); a key set here is not
    /// in it (see keyEdit()).
    const McpServerConfig& server() const { return server_; }
    /// What becomes of the server's key.
    const ServerKeyEdit& keyEdit() const { return keyEdit_; }

    struct Fields {
        QLineEdit* name = nullptr;
        QComboBox* kind = nullptr;
        QLineEdit* program = nullptr;
        QPlainTextEdit* arguments = nullptr;
        QPlainTextEdit* environment = nullptr;
        QLineEdit* url = nullptr;
        QLineEdit* key = nullptr;
        QCheckBox* removeKey = nullptr;
        QCheckBox* enabled = nullptr;
        QLabel* status = nullptr;
        QPushButton* save = nullptr;
    };
    /// The dialog's fields, for tests.
    const Fields& fields() const { return ui_; }

  signals:
    /// Whether a key is stored for the server is known and shown.
    void keyLookupDone();

  private:
    QWidget* buildLocalFields();
    QWidget* buildRemoteFields();
    void load(const McpServerConfig& server);
    void lookUpStoredKey(SecretStore& secrets);
    void showKeyState(bool hasKey, const QString& where);
    void accept() override;
    void refuse(const std::string& reason, QWidget* field);

    McpServerConfig server_;
    ServerKeyEdit keyEdit_;
    QStackedWidget* stack_ = nullptr;
    Fields ui_;
};

}  // namespace quorvel::ui
