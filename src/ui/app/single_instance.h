// One running program per user. The first start owns the well-known session-bus name (and a lock
// file in the runtime folder, which also holds without a bus); a later start asks it to bring its
// window to the front and leaves before it reads or writes any conversation. Neither the name nor
// the lock outlives its process, so a crash never blocks the next start.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/file_lock.h"

namespace quorvel::ui {

/// The program's application id: desktop file, AppStream component, icon and session-bus name.
inline constexpr char APP_ID[] = "ai.quorvel.Desktop";

/// Where the single-instance guard lives.
struct InstanceNames {
    QString bus_name = QString::fromLatin1(APP_ID);               ///< well-known session-bus name
    QString object_path = QStringLiteral("/ai/quorvel/Desktop");  ///< org.freedesktop.Application
    QString lock_path;  ///< the flock file; empty: "ai.quorvel.Desktop.lock" in the runtime folder
};

/// The first start's hold on the name and the lock; destroying it lets the next start be first.
class InstanceGuard;

/// Claims the program's place; call after the QApplication exists, before any state is loaded.
/// Returns the guard to keep while the program runs, or nothing when another process holds the
/// place: that process has been asked (org.freedesktop.Application.Activate) to show its window
/// and this start should leave with status 0. A holder that ends while it is asked (it was
/// quitting) is replaced: the claim is tried again. `show` runs on the GUI thread whenever a
/// later start asks. Without a session bus the lock alone decides (the window then cannot be
/// raised); when neither can be had, the program runs, since refusing to start would be worse.
/// `held`: the lock taken earlier by take_instance_lock, if it was had.
std::shared_ptr<InstanceGuard> claim_instance(const InstanceNames& names,
                                              std::function<void()> show,
                                              std::optional<FileLock> held = std::nullopt);

/// The lock file alone, taken before the QApplication exists, so that the first start can read
/// its files while Qt starts. Nothing when another process holds it or it cannot be had (then
/// claim_instance decides as usual). Pass it on to claim_instance.
std::optional<FileLock> take_instance_lock(const InstanceNames& names);

/// Makes Qt find no session bus for the rest of the run, for a bus that takes connections and
/// never answers them: Qt's first use of it (its platform theme, this claim, the menu bar's
/// global-menu lookup, accessibility) would hold the UI thread without end, and the claim then
/// rests on the lock file alone, as without a bus. Create it before the QApplication and end it
/// once the QApplication exists: meanwhile the bus's address names nowhere, and Qt's first
/// connection fails at once and stays failed (Qt keeps its first connection for good). The
/// address is back afterwards, for GLib's own bounded calls and for programs started later.
/// Only a set DBUS_SESSION_BUS_ADDRESS is swapped: adding a variable could move the environment
/// under the threads already running.
class SessionBusHiddenFromQt {
  public:
    SessionBusHiddenFromQt();
    ~SessionBusHiddenFromQt();
    SessionBusHiddenFromQt(const SessionBusHiddenFromQt&) = delete;
    SessionBusHiddenFromQt& operator=(const SessionBusHiddenFromQt&) = delete;

  private:
    std::optional<std::string> address_;
};

/// Brings the program's visible windows to the front: un-minimised and raised, with the modal
/// dialog (the login dialog, Preferences) or else the main window activated.
void bring_windows_forward();

}  // namespace quorvel::ui
