#include "platform/linux/dbus_notifier.h"

#include <algorithm>

#include "core/text/utf8.h"
#include "platform/linux/dbus_link.h"

namespace quorvel {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

// D-Bus strings must be valid UTF-8 (libdbus ends the process otherwise).
std::string valid_utf8(const std::string& text) {
    return is_valid_utf8(text) ? text : utf8_lossy(text);
}

// Whether the server reads bodies as markup: true or false when it answered, true when it did
// not answer in time, nothing when there is no server to ask.
std::optional<bool> ask_body_markup(dbus::SessionLink& bus) {
    dbus::Message call = dbus::method_call(SERVICE, PATH, SERVICE, "GetCapabilities");
    dbus_message_set_auto_start(call.get(), false);
    auto reply = bus.call(call.get());
    if (!reply) {
        if (reply.error().timed_out) return true;
        return std::nullopt;
    }
    const auto caps = dbus::Reader(reply->get()).texts(DBUS_TYPE_STRING);
    return caps && std::find(caps->begin(), caps->end(), "body-markup") != caps->end();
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
    // A connection of its own for each notification: they come one per answer.
    auto bus = dbus::SessionLink::open(capabilities_timeout_);
    if (!bus) return;
    bool markup = false;
    {
        std::lock_guard lock(mutex_);
        if (!body_markup_) body_markup_ = ask_body_markup(*bus);
        markup = body_markup_.value_or(false);
    }
    const std::string title = valid_utf8(raw_title);
    const std::string body =
        markup ? escape_body_markup(valid_utf8(raw_body)) : valid_utf8(raw_body);
    dbus::Message notify = dbus::method_call(SERVICE, PATH, SERVICE, "Notify");
    dbus_message_set_auto_start(notify.get(), false);
    {
        dbus::Writer w(notify.get());
        w.string("Quorvel Desktop").uint32(0).string("").string(title.c_str()).string(body.c_str());
        { dbus::Writer actions(w, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING); }
        {
            dbus::Writer hints(w, DBUS_TYPE_ARRAY, "{sv}");
            dbus::Writer sound(hints, DBUS_TYPE_DICT_ENTRY, nullptr);
            sound.string("sound-name");
            dbus::Writer(sound, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING)
                .string("message-new-instant");
        }
        w.int32(-1);
    }
    // Sent flagged "no reply expected": nothing waits for it, and a missing server costs nothing.
    bus->send(notify.get());
}

}  // namespace quorvel
