// Owning handles for GLib objects and errors, and a time limit for blocking GLib calls, for the
// desktop services spoken to through GLib (the keyring, notifications, the calendar store).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

/// Drops one reference of a GObject (nothing for null).
struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

/// Owns one reference of a GObject: `GObjectPtr<GDBusConnection> bus(g_bus_get_sync(...));`
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// Owns the GError a GLib call may set: pass out() as the call's error argument.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_) g_error_free(error_);
    }
    /// Where the call stores its error.
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    /// The error's text, or "unknown error" when the call set none.
    std::string message() const { return error_ ? error_->message : "unknown error"; }

  private:
    GError* error_ = nullptr;
};

/// Cancels its GCancellable once `limit` has passed, so that every call given get() gives up
/// by then. The time does not run while the deadline is paused (the user is being asked
/// something); resuming gives the whole limit again. One per operation; the watchdog thread ends
/// with it.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    /// The cancellable to pass to each blocking call.
    GCancellable* get() const { return cancellable_.get(); }
    /// Whether the time is up (the calls were cancelled).
    bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }
    std::chrono::milliseconds limit() const { return limit_; }
    /// Stops the time, e.g. while a prompt waits for the user. Calls nest.
    void pause();
    /// Lets the time run again, the whole limit from now, once every pause has been resumed.
    void resume();

  private:
    void watch();

    std::chrono::milliseconds limit_;
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    int pauses_ = 0;
    std::chrono::steady_clock::time_point end_;
    std::thread watchdog_;
};

}  // namespace quorvel
