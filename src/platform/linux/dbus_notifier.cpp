#include "platform/linux/dbus_notifier.h"

#include "core/log.h"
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

// How many answers' notifications are remembered for a click; older ones are long gone from
// the screen.
constexpr size_t REMEMBERED_NOTIFICATIONS = 64;

}  // namespace

struct DbusNotifier::Clicks {
    std::mutex mutex;  // notifications are sent from the turns' threads
    std::map<uint32_t, std::string> conversations;  // notification id -> conversation
    std::function<void(const std::string&)> open;   // set and called on the main context only
    GObjectPtr<GDBusConnection> bus;
    guint invoked = 0;
    guint closed = 0;

    void remember(uint32_t id, std::string conversation) {
        std::lock_guard lock(mutex);
        conversations[id] = std::move(conversation);
        // Ids grow with each notification: the first is the oldest.
        while (conversations.size() > REMEMBERED_NOTIFICATIONS)
            conversations.erase(conversations.begin());
    }
    std::optional<std::string> take(uint32_t id) {
        std::lock_guard lock(mutex);
        auto it = conversations.find(id);
        if (it == conversations.end()) return std::nullopt;
        std::string conversation = std::move(it->second);
        conversations.erase(it);
        return conversation;
    }
};

namespace {

using Clicks = DbusNotifier::Clicks;

// What a sent notification's reply needs: where to note its id, and for which conversation.
struct Sent {
    std::weak_ptr<Clicks> clicks;
    std::string conversation;
};

void on_sent(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;
    uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (auto clicks = sent->clicks.lock()) clicks->remember(id, std::move(sent->conversation));
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer data) {
    auto clicks = static_cast<std::weak_ptr<Clicks>*>(data)->lock();
    if (!clicks) return;
    if (std::string_view(name) == "NotificationClosed") {
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            uint32_t id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            (void)clicks->take(id);
        }
        return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    uint32_t id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::string_view(action) != "default") return;
    auto conversation = clicks->take(id);
    if (conversation && clicks->open) clicks->open(*conversation);
}

void free_weak_clicks(gpointer data) {
    delete static_cast<std::weak_ptr<Clicks>*>(data);
}

guint subscribe(GDBusConnection* bus, const char* signal, const std::shared_ptr<Clicks>& clicks) {
    // Only the owner of the service's name is heard: another program on the bus cannot send
    // the window somewhere by faking a click.
    return g_dbus_connection_signal_subscribe(bus, SERVICE, SERVICE, signal, PATH, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                              new std::weak_ptr<Clicks>(clicks), free_weak_clicks);
}

}  // namespace

DbusNotifier::DbusNotifier(std::chrono::milliseconds capabilities_timeout)
    : capabilities_timeout_(capabilities_timeout), clicks_(std::make_shared<Clicks>()) {}

DbusNotifier::~DbusNotifier() {
    if (!clicks_->bus) return;
    if (clicks_->invoked)
        g_dbus_connection_signal_unsubscribe(clicks_->bus.get(), clicks_->invoked);
    if (clicks_->closed) g_dbus_connection_signal_unsubscribe(clicks_->bus.get(), clicks_->closed);
}

void DbusNotifier::open_on_click(std::string desktop_entry,
                                 std::function<void(const std::string&)> open) {
    desktop_entry_ = std::move(desktop_entry);
    clicks_->open = std::move(open);
    if (clicks_->bus) return;
    Deadline deadline(capabilities_timeout_);
    GErrorHolder error;
    clicks_->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), error.out()));
    if (!clicks_->bus) {
        log_err("[NOTIFY] No session bus: notifications cannot be clicked");
        return;
    }
    clicks_->invoked = subscribe(clicks_->bus.get(), "ActionInvoked", clicks_);
    clicks_->closed = subscribe(clicks_->bus.get(), "NotificationClosed", clicks_);
}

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

void DbusNotifier::notify(const std::string& title, const std::string& body) {
    send(title, body, {});
}

void DbusNotifier::notify_answer(const std::string& conversation_id, const std::string& title,
                                 const std::string& body) {
    send(title, body, conversation_id);
}

void DbusNotifier::send(const std::string& raw_title, const std::string& raw_body,
                        const std::string& conversation_id) {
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
    // A click can lead somewhere only once someone listens for it.
    const bool clickable = !conversation_id.empty() && clicks_->invoked != 0;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (clickable) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
    if (!desktop_entry_.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(desktop_entry_.c_str()));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Quorvel Desktop", 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1);
    if (clickable) {
        // The id comes back in GLib's global default context (this thread runs none of its
        // own), where the clicks are heard too; nothing waits for it here.
        g_dbus_connection_call(bus.get(), SERVICE, PATH, SERVICE, "Notify", parameters,
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                               on_sent, new Sent{clicks_, conversation_id});
    } else {
        // Without a callback the call goes out flagged "no reply expected": nothing waits for
        // it, and a missing server costs nothing.
        g_dbus_connection_call(bus.get(), SERVICE, PATH, SERVICE, "Notify", parameters, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    g_dbus_connection_flush_sync(bus.get(), deadline.get(), nullptr);
}

}  // namespace quorvel
