#include "ui/app/single_instance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStandardPaths>
#include <QVariantMap>
#include <QWidget>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/log.h"
#include "platform/linux/file_lock.h"

namespace quorvel::ui {

namespace {

constexpr auto APPLICATION_INTERFACE = "org.freedesktop.Application";
// Long enough for a first start still busy loading a large store.
constexpr int ACTIVATE_TIMEOUT_MS = 5000;

}  // namespace

/// The freedesktop Application interface of the running program; every method shows the window.
class InstanceGuard : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit InstanceGuard(std::function<void()> show) : show_(std::move(show)) {}
    ~InstanceGuard() override {
        // The lock goes first: a start that finds the name free must find the lock free too.
        lock_.reset();
        if (!bus_name_.isEmpty()) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.unregisterService(bus_name_);
            bus.unregisterObject(object_path_);
        }
    }

    QString bus_name_, object_path_;
    std::optional<FileLock> lock_;

  public slots:
    // Platform data (startup ids, activation tokens) and the opened items are not used: the
    // program has one window and opens no files.
    void Activate(const QVariantMap&) { shown(); }
    void Open(const QStringList&, const QVariantMap&) { shown(); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { shown(); }

  private:
    void shown() {
        log_err("[INSTANCE] Another start asked for the window, bringing it to the front");
        if (show_) show_();
    }
    std::function<void()> show_;
};

namespace {

// The lock file's path: the one given, else in the runtime folder; empty when there is none.
QString lock_path(const InstanceNames& names) {
    if (!names.lock_path.isEmpty()) return names.lock_path;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + "/" + APP_ID + ".lock";
}

enum class Asked { Shown, NoAnswer, OwnerGone };

// Asks the running program to show its window.
Asked ask_running_program(QDBusConnection& bus, const InstanceNames& names) {
    QDBusMessage call = QDBusMessage::createMethodCall(names.bus_name, names.object_path,
                                                       APPLICATION_INTERFACE, "Activate");
    call << QVariantMap();
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage reply = bus.call(call, QDBus::Block, ACTIVATE_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ErrorMessage) return Asked::Shown;
    // An error long before the time-out: the owner ended meanwhile (it was quitting).
    if (clock.elapsed() < ACTIVATE_TIMEOUT_MS / 2) return Asked::OwnerGone;
    log_err("[INSTANCE] The running program did not answer: {}",
            reply.errorMessage().toStdString());
    return Asked::NoAnswer;
}

enum class Named { Owned, Taken, Refused };

// Requests the well-known name for this process, offering the guard's methods under it.
Named request_name(QDBusConnection& bus, const InstanceNames& names, InstanceGuard& guard) {
    // The object first, so a start that finds the name taken can always reach it.
    const bool exported =
        bus.registerObject(names.object_path, &guard, QDBusConnection::ExportAllSlots);
    const auto reply =
        bus.interface()->registerService(names.bus_name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        guard.bus_name_ = names.bus_name;
        guard.object_path_ = names.object_path;
        if (!exported) log_err("[INSTANCE] Could not offer the window on the session bus");
        return Named::Owned;
    }
    if (exported) bus.unregisterObject(names.object_path);
    if (reply.isValid()) return Named::Taken;
    log_err("[INSTANCE] The session bus refused the name: {}",
            reply.error().message().toStdString());
    return Named::Refused;
}

// Takes the lock file: false when another process holds it. A lock that cannot be made at all
// does not stop the program.
bool take_lock(InstanceGuard& guard, const InstanceNames& names, std::optional<FileLock>& held) {
    if (held) {
        guard.lock_ = std::move(held);
        return true;
    }
    const QString path = lock_path(names);
    if (path.isEmpty()) {
        log_err("[INSTANCE] No runtime folder for the lock file, running without it");
        return true;
    }
    auto lock = FileLock::try_lock(path.toStdString());
    if (!lock) {
        log_err("[INSTANCE] {}, running without the lock file", lock.error());
        return true;
    }
    if (!*lock) return false;
    guard.lock_ = std::move(**lock);
    return true;
}

}  // namespace

std::optional<FileLock> take_instance_lock(const InstanceNames& names) {
    const QString path = lock_path(names);
    if (path.isEmpty()) return std::nullopt;
    auto lock = FileLock::try_lock(path.toStdString());
    if (!lock || !*lock) return std::nullopt;
    return std::move(**lock);
}

std::shared_ptr<InstanceGuard> claim_instance(const InstanceNames& names,
                                              std::function<void()> show,
                                              std::optional<FileLock> held) {
    auto guard = std::make_shared<InstanceGuard>(std::move(show));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        log_err("[INSTANCE] No session bus, the lock file alone keeps this the only instance");
    // A program that is just quitting still owns the name until it ends; then try again.
    for (int attempt = 1; bus.isConnected(); ++attempt) {
        if (request_name(bus, names, *guard) != Named::Taken) break;
        if (attempt == 1)
            log_err("[INSTANCE] Quorvel Desktop is already running, asking it to show its window");
        if (ask_running_program(bus, names) != Asked::OwnerGone || attempt == 3)
            return nullptr;  // the running program keeps the files
    }
    // The lock also holds between a start with a session bus and one without.
    if (!take_lock(*guard, names, held)) {
        log_err(
            "[INSTANCE] Quorvel Desktop is already running without a session bus; its window "
            "cannot be brought to the front from here");
        return nullptr;
    }
    return guard;
}

namespace {
constexpr const char* BUS_ADDRESS = "DBUS_SESSION_BUS_ADDRESS";
}

SessionBusHiddenFromQt::SessionBusHiddenFromQt() {
    if (const char* address = std::getenv(BUS_ADDRESS)) {
        address_ = address;
        setenv(BUS_ADDRESS, "unix:path=/nonexistent/quorvel-silent-session-bus", 1);
    }
}

SessionBusHiddenFromQt::~SessionBusHiddenFromQt() {
    if (!address_) return;
    if (QDBusConnection::sessionBus().isConnected())
        log_err("[INSTANCE] Qt reached a session bus all the same");
    setenv(BUS_ADDRESS, address_->c_str(), 1);
}

void bring_windows_forward() {
    QWidget* active = QApplication::activeModalWidget();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (!window->isVisible() || (type != Qt::Window && type != Qt::Dialog)) continue;
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        if (!active && qobject_cast<QMainWindow*>(window)) active = window;
    }
    if (active) {
        active->raise();
        active->activateWindow();
    }
}

}  // namespace quorvel::ui

#include "single_instance.moc"
