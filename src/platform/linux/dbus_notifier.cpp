#include "platform/linux/dbus_notifier.h"

#include "core/text/utf8.h"
#include "platform/linux/glib_handles.h"

namespace quorvel {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

// D-Bus strings must be valid UTF-8.
std::string valid_utf8(const std::string& text) {
    return is_valid_utf8(text) ? text : utf8_lossy(text);
}

// Whether the server reads bodies as markup: true or false when it answered, true when it did
// not answer in time, nothing when there is no server to ask.
std::optional<bool> ask_body_markup(GDBusConnection* bus, const Deadline& deadline) {
    GErrorHolder error;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, SERVICE, PATH, SERVICE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, deadline.get(), error.out());
    if (!reply) {
        if (deadline.expired() || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            return true;
        return std::nullopt;
    }
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    for (const gchar* cap = nullptr; g_variant_iter_loop(caps, "&s", &cap);)
        markup = markup || std::string_view(cap) == "body-markup";
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    return markup;
}

}  // namespace

std::string escape_body_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void DbusNotifier::notify(const std::string& raw_title, const std::string& raw_body) {
    // Reaching the bus and asking the capabilities share one short limit: a bus or a server that
    // takes calls and never answers them cannot hold the caller.
    Deadline deadline(capabilities_timeout_);
    GErrorHolder error;
    GObjectPtr<GDBusConnection> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), error.out()));
    if (!bus) return;
    bool markup = false;
    {
        std::lock_guard lock(mutex_);
        if (!body_markup_) body_markup_ = ask_body_markup(bus.get(), deadline);
        markup = body_markup_.value_or(false);
    }
    const std::string title = valid_utf8(raw_title);
    const std::string body =
        markup ? escape_body_markup(valid_utf8(raw_body)) : valid_utf8(raw_body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
    // Without a callback the call goes out flagged "no reply expected": nothing waits for it,
    // and a missing server costs nothing.
    g_dbus_connection_call(bus.get(), SERVICE, PATH, SERVICE, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Quorvel Desktop", 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus.get(), deadline.get(), nullptr);
}

}  // namespace quorvel
