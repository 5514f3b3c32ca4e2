/*
 * Wraps libdbus for short blocking exchanges with the session bus. Writer and Reader move
 * arguments into and out of messages through libdbus iterators. Nested Writers close their
 * containers when destroyed, and Readers return nullopt on a type mismatch. SessionLink opens a
 * private connection whose single deadline, fixed at open, bounds every later call and signal
 * wait. watch_signal must be called before whatever triggers the signal, so that wait_signal can
 * catch it.
 */
#include "platform/linux/dbus_link.h"

namespace quorvel::dbus {

namespace {

using Clock = std::chrono::steady_clock;

// Holds a DBusError that is initialized on construction and freed on destruction, so every exit
// path releases its strings. Copying is deleted because a copy would free them twice.
class ErrorHolder {
  public:
    ErrorHolder() { dbus_error_init(&error_); }
    ~ErrorHolder() { dbus_error_free(&error_); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    DBusError* get() { return &error_; }
    std::string name() const { return error_.name ? error_.name : ""; }
    // Falls back to the error name, then to "unknown error", so the text is never empty.
    std::string message() const {
        if (error_.message && *error_.message) return error_.message;
        return error_.name ? error_.name : "unknown error";
    }

  private:
    DBusError error_;
};

}  // namespace

Message method_call(const char* destination, const char* path, const char* iface,
                    const char* method) {
    return Message(dbus_message_new_method_call(destination, path, iface, method));
}

// The child keeps a pointer to the parent's iterator, so the parent must outlive it; the container
// is closed in the destructor.
Writer::Writer(Writer& parent, int type, const char* signature) : parent_(&parent.iter_) {
    dbus_message_iter_open_container(parent_, type, signature, &iter_);
}

Writer::~Writer() {
    if (parent_) dbus_message_iter_close_container(parent_, &iter_);
}

Writer& Writer::boolean(bool b) {
    // libdbus reads a BOOLEAN through a dbus_bool_t, so the bool is widened before its address is
    // passed.
    const dbus_bool_t v = b;
    return basic(DBUS_TYPE_BOOLEAN, &v);
}

Writer& Writer::bytes(std::string_view b) {
    // The array writer closes at the end of this method, so the next argument lands after the
    // array.
    Writer array(*this, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING);
    const char* data = b.data();
    dbus_message_iter_append_fixed_array(&array.iter_, DBUS_TYPE_BYTE, &data,
                                         static_cast<int>(b.size()));
    return *this;
}

Writer& Writer::string_map(const std::vector<std::pair<std::string, std::string>>& entries) {
    Writer dict(*this, DBUS_TYPE_ARRAY, "{ss}");
    for (const auto& [key, value] : entries)
        Writer(dict, DBUS_TYPE_DICT_ENTRY, nullptr).string(key.c_str()).string(value.c_str());
    return *this;
}

int Reader::type() const {
    // A reader that never started, or that was entered on a mismatched type, reports
    // DBUS_TYPE_INVALID, so every typed read on it returns nullopt.
    return ok_ ? dbus_message_iter_get_arg_type(const_cast<DBusMessageIter*>(&iter_))
               : DBUS_TYPE_INVALID;
}

std::optional<std::string> Reader::text(int type) {
    if (this->type() != type) return std::nullopt;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&iter_, &s);
    // The iterator moves past the argument only on a successful read; a type mismatch leaves it in
    // place.
    skip();
    return std::string(s ? s : "");
}

std::optional<bool> Reader::boolean() {
    if (type() != DBUS_TYPE_BOOLEAN) return std::nullopt;
    dbus_bool_t b = false;
    dbus_message_iter_get_basic(&iter_, &b);
    skip();
    return b != 0;
}

std::optional<std::string> Reader::bytes() {
    if (type() != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&iter_) != DBUS_TYPE_BYTE)
        return std::nullopt;
    DBusMessageIter array;
    dbus_message_iter_recurse(&iter_, &array);
    const char* data = nullptr;
    int length = 0;
    dbus_message_iter_get_fixed_array(&array, &data, &length);
    skip();
    // An empty byte array gives an empty string, not nullopt.
    if (length <= 0 || !data) return std::string();
    return std::string(data, static_cast<size_t>(length));
}

std::optional<std::vector<std::string>> Reader::texts(int type) {
    if (this->type() != DBUS_TYPE_ARRAY || dbus_message_iter_get_element_type(&iter_) != type)
        return std::nullopt;
    // The inner reader is built with the private constructor and marked valid by hand, because it
    // starts from a recursed iterator rather than from a message.
    Reader array;
    array.ok_ = true;
    dbus_message_iter_recurse(&iter_, &array.iter_);
    std::vector<std::string> out;
    while (auto s = array.text(type)) out.push_back(std::move(*s));
    skip();
    return out;
}

// The outer argument is skipped even on a mismatch, so later reads stay aligned with the message.
Reader Reader::enter(int type) {
    Reader inner;
    if (this->type() == type) {
        inner.ok_ = true;
        dbus_message_iter_recurse(&iter_, &inner.iter_);
    }
    skip();
    return inner;
}

Result<SessionLink> SessionLink::open(std::chrono::milliseconds limit) {
    // The deadline is taken before connecting, so connection time counts against the limit.
    const auto end = Clock::now() + limit;
    ErrorHolder error;
    // A private connection is not shared with other libdbus users in the process; Close closes it
    // before dropping the reference.
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, error.get());
    if (!c) return fail(error.message());
    // libdbus ends the whole process when a bus connection drops, unless told otherwise.
    dbus_connection_set_exit_on_disconnect(c, false);
    return SessionLink(c, end);
}

Result<Message, CallError> SessionLink::call(DBusMessage* m) {
    // Remaining time is rounded up to whole milliseconds: 0.4 ms left counts as 1 ms, and only a
    // passed deadline gives zero or less.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
    // A null message, as method_call returns when out of memory, fails before anything is sent.
    if (!m) return CallError{DBUS_ERROR_NO_MEMORY, "out of memory", false};
    if (left.count() <= 0) return CallError{DBUS_ERROR_TIMEOUT, "no time left", true};
    ErrorHolder error;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection_.get(), m, static_cast<int>(left.count()), error.get());
    if (reply) return Message(reply);
    // A call that ran into the deadline ends with NoReply; so does one whose recipient left.
    const bool timed_out = Clock::now() >= end_ || error.name() == DBUS_ERROR_TIMEOUT;
    return CallError{error.name(), error.message(), timed_out};
}

Result<void, CallError> SessionLink::watch_signal(const std::string& path, const char* iface,
                                                  const char* member) {
    // For example, path /a, iface org.x.I and member Done give
    // type='signal',interface='org.x.I',member='Done',path='/a'.
    const std::string rule = "type='signal',interface='" + std::string(iface) + "',member='" +
                             member + "',path='" + path + "'";
    Message add = method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch");
    Writer(add.get()).string(rule.c_str());
    auto reply = call(add.get());
    if (!reply) return reply.error();
    return {};
}

Result<Message, CallError> SessionLink::wait_signal(const std::string& path, const char* iface,
                                                    const char* member) {
    for (;;) {
        // Messages already queued are drained first; each non-matching one is released when its
        // Message goes out of scope.
        while (DBusMessage* raw = dbus_connection_pop_message(connection_.get())) {
            Message m(raw);
            if (dbus_message_is_signal(raw, iface, member) &&
                dbus_message_has_path(raw, path.c_str()))
                return m;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
        if (left.count() <= 0) return CallError{DBUS_ERROR_TIMEOUT, "no signal in time", true};
        // Blocks up to the remaining time for bus traffic and returns false only once the
        // connection is closed; the loop then re-checks the queue and the deadline.
        if (!dbus_connection_read_write(connection_.get(), static_cast<int>(left.count())))
            return CallError{DBUS_ERROR_DISCONNECTED, "the bus connection was closed", false};
    }
}

void SessionLink::send(DBusMessage* m) {
    if (!m || !connection_) return;
    // Marks the message as needing no reply, then flushes it, because nothing else drives this
    // connection's output.
    dbus_message_set_no_reply(m, true);
    dbus_connection_send(connection_.get(), m, nullptr);
    dbus_connection_flush(connection_.get());
}

}  // namespace quorvel::dbus
