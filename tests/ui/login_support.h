// What the login tests share: the real keyring with an error switch (and, from null_services.h,
// a recording URL opener), and a driver that acts on the login dialog from inside its modal loop.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/keyring/api_key.h"
#include "platform/linux/secret_service_store.h"
#include "support/null_services.h"
#include "ui/login/LoginDialog.h"

namespace quorvel::test {

/// The session's real keyring; writes can be made to fail with queued errors first, as a
/// refusing keyring would.
class SessionKeyring final : public SecretStore {
  public:
    Result<std::string, SecretError> read(std::string_view service,
                                          std::string_view account) override {
        return real.read(service, account);
    }
    StatusOf<SecretError> write(std::string_view service, std::string_view account,
                                std::string_view secret) override {
        {
            std::lock_guard lock(mutex_);
            if (!write_errors_.empty()) {
                SecretError error = write_errors_.front();
                write_errors_.pop_front();
                return error;
            }
        }
        return real.write(service, account, secret);
    }
    StatusOf<SecretError> remove(std::string_view service, std::string_view account) override {
        return real.remove(service, account);
    }
    /// The next write fails with `error` (queued after earlier ones).
    void failNextWrite(SecretError error) {
        std::lock_guard lock(mutex_);
        write_errors_.push_back(std::move(error));
    }
    /// The stored key, read directly (no log lines).
    std::optional<std::string> storedKey() {
        auto result = real.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
        if (result) return *result;
        return std::nullopt;
    }

    SecretServiceStore real;

  private:
    std::mutex mutex_;
    std::deque<SecretError> write_errors_;
};

/// The dialog's controls, found as a user would find them.
struct DialogControls {
    explicit DialogControls(QWidget& dialog)
        : key(dialog.findChild<QLineEdit*>("keyField")),
          status(dialog.findChild<QLabel*>("statusLabel")),
          console(dialog.findChild<QPushButton*>("consoleButton")),
          exit(dialog.findChild<QPushButton*>("exitButton")),
          connect(dialog.findChild<QPushButton*>("connectButton")) {}
    QLineEdit* key;
    QLabel* status;
    QPushButton* console;
    QPushButton* exit;
    QPushButton* connect;
};

/// Calls `act` with the first visible login dialog, from inside whatever loop shows it; counts
/// the dialogs it met. A dialog it meets after `act` has run is left with Exit.
class DialogDriver {
  public:
    explicit DialogDriver(std::function<void(ui::LoginDialog&)> act) : act_(std::move(act)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    int dialogsSeen() const { return seen_; }

  private:
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ui::LoginDialog*>(widget);
            if (!dialog || !dialog->isVisible() || dialog == last_) continue;
            last_ = dialog;
            ++seen_;
            if (seen_ == 1)
                act_(*dialog);
            else
                dialog->reject();
        }
    }
    std::function<void(ui::LoginDialog&)> act_;
    QTimer timer_;
    QWidget* last_ = nullptr;
    int seen_ = 0;
};

/// The tagged log lines of `log` ("[LOGIN] ..."), without the toolkit's own messages.
inline std::string taggedLines(const std::string& log) {
    std::string kept;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end + 1;
        if (log[start] == '[') kept += log.substr(start, end - start);
        start = end;
    }
    return kept;
}

/// Waits (running events) until `done` holds or 20 s pass.
inline bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 20000);
}

/// A keyring emptied before and after each test; workers finished before it goes.
class KeyringTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(delete_api_key(keyring)); }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        (void)delete_api_key(keyring);
    }
    SessionKeyring keyring;
    RecordingOpener opener;
};

}  // namespace quorvel::test
