// One running program per user. The first start owns the well-known session-bus name (and a lock
// file in the runtime folder, which also holds without a bus); a later start asks it to bring its
// window to the front and leaves before it reads or writes any conversation. Neither the name nor
// the lock outlives its process, so a crash never blocks the next start.
#pragma once

#include <QString>
#include <functional>
#include <memory>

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

/// What claim_instance decided: a guard when this process is the first, else the exit status.
struct InstanceClaim {
    std::shared_ptr<InstanceGuard> guard;  ///< set when this process runs the program
    int exit_status = 0;                   ///< to leave with when `guard` is empty
};

/// Claims the program's place; call after the QApplication exists, before any state is loaded.
/// When another process holds it, asks that process (org.freedesktop.Application.Activate) to
/// show its window and returns no guard (status 0). `show` runs on the GUI thread whenever a
/// later start asks. Without a session bus the lock alone decides (the window then cannot be
/// raised); when neither can be had, the program runs, since refusing to start would be worse.
InstanceClaim claim_instance(const InstanceNames& names, std::function<void()> show);

/// Brings the program's visible windows to the front: un-minimised and raised, with the modal
/// dialog (the login dialog, Preferences) or else the main window activated.
void bring_windows_forward();

}  // namespace quorvel::ui
