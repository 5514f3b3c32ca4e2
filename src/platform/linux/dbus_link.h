// Calls to desktop services on the session bus through libdbus, which Qt's D-Bus module loads
// into the program anyway (GDBus would bring GIO, GObject and a worker thread into every start).
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quorvel::dbus {

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
/// Owns one reference of a message.
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

/// A method call to `destination`; null only when libdbus is out of memory.
Message method_call(const char* destination, const char* path, const char* iface,
                    const char* method);

/// Appends arguments to a message, or to a container inside one (closed when the writer ends).
/// Strings must be valid UTF-8 without NUL bytes.
class Writer {
  public:
    explicit Writer(DBusMessage* m) { dbus_message_iter_init_append(m, &iter_); }
    /// Opens a container (DBUS_TYPE_ARRAY, _VARIANT, _STRUCT, _DICT_ENTRY) inside `parent`;
    /// `signature` is the element's or variant's type, null for structs and entries.
    Writer(Writer& parent, int type, const char* signature);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Writer& string(const char* s) { return basic(DBUS_TYPE_STRING, &s); }
    Writer& path(const char* p) { return basic(DBUS_TYPE_OBJECT_PATH, &p); }
    Writer& boolean(bool b);
    Writer& uint32(uint32_t v) { return basic(DBUS_TYPE_UINT32, &v); }
    Writer& int32(int32_t v) { return basic(DBUS_TYPE_INT32, &v); }
    /// An array of bytes ("ay").
    Writer& bytes(std::string_view b);
    /// A dictionary of strings ("a{ss}").
    Writer& string_map(const std::vector<std::pair<std::string, std::string>>& entries);

  private:
    Writer& basic(int type, const void* value) {
        dbus_message_iter_append_basic(&iter_, type, value);
        return *this;
    }
    DBusMessageIter* parent_ = nullptr;
    DBusMessageIter iter_{};
};

/// Reads a reply's arguments in order, checking each type: an answer of another shape gives
/// nullopt, never a crash.
class Reader {
  public:
    explicit Reader(DBusMessage* m) { ok_ = dbus_message_iter_init(m, &iter_); }

    /// Skips one argument.
    void skip() {
        if (ok_) dbus_message_iter_next(&iter_);
    }
    /// A string, object path or signature (`type`).
    std::optional<std::string> text(int type);
    std::optional<bool> boolean();
    /// An array of bytes.
    std::optional<std::string> bytes();
    /// An array of strings or object paths (`type`).
    std::optional<std::vector<std::string>> texts(int type);
    /// The content of the variant or struct (`type`) here; a reader that fails every read when
    /// the argument is something else.
    Reader enter(int type);

  private:
    Reader() = default;
    int type() const;
    DBusMessageIter iter_{};
    bool ok_ = false;
};

/// Why a call failed.
struct CallError {
    std::string name;     ///< the D-Bus error name, e.g. org.freedesktop.DBus.Error.ServiceUnknown
    std::string message;  ///< its text
    bool timed_out = false;
};

/// A private connection to the session bus for one piece of work, closed with the object.
/// Every call waits at most until the deadline set at opening.
class SessionLink {
  public:
    /// Connects; the error is libdbus's reason (no bus address, bus not running, ...).
    static Result<SessionLink> open(std::chrono::milliseconds limit);

    /// Sends the call and waits for its reply, at most until the deadline.
    Result<Message, CallError> call(DBusMessage* m);
    /// Sends a message that expects no reply, and flushes it out (nothing, on a link that has
    /// been moved from).
    void send(DBusMessage* m);
    /// Asks the bus for the signals `member` of `iface` sent by object `path`; ask before doing
    /// what makes them come.
    Result<void, CallError> watch_signal(const std::string& path, const char* iface,
                                         const char* member);
    /// The next such signal, waiting for it at most until the deadline; other messages that
    /// arrive meanwhile are dropped.
    Result<Message, CallError> wait_signal(const std::string& path, const char* iface,
                                           const char* member);

  private:
    struct Close {
        void operator()(DBusConnection* c) const {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    };
    SessionLink(DBusConnection* c, std::chrono::steady_clock::time_point end)
        : connection_(c), end_(end) {}
    std::unique_ptr<DBusConnection, Close> connection_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace quorvel::dbus
