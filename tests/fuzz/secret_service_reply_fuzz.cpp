// What the secret service sends back, as arbitrary bytes: read as a D-Bus message in every shape
// the store expects, and as the encrypted secret and public key of a session. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/dbus_link.h"
#include "platform/linux/secret_transfer_cipher.h"

using namespace quorvel;

namespace {

void read_every_shape(DBusMessage* m) {
    {  // SearchItems
        dbus::Reader r(m);
        (void)r.texts(DBUS_TYPE_OBJECT_PATH);
        (void)r.texts(DBUS_TYPE_OBJECT_PATH);
    }
    {  // OpenSession
        dbus::Reader r(m);
        (void)r.enter(DBUS_TYPE_VARIANT).bytes();
        (void)r.text(DBUS_TYPE_OBJECT_PATH);
    }
    {  // GetSecret
        dbus::Reader secret = dbus::Reader(m).enter(DBUS_TYPE_STRUCT);
        (void)secret.text(DBUS_TYPE_OBJECT_PATH);
        (void)secret.bytes();
        (void)secret.bytes();
    }
    (void)dbus::Reader(m).enter(DBUS_TYPE_VARIANT).boolean();  // the Locked property
    (void)dbus::Reader(m).texts(DBUS_TYPE_STRING);             // a notification server's caps
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DBusError error;
    dbus_error_init(&error);
    if (DBusMessage* m = dbus_message_demarshal(bytes.data(), static_cast<int>(size), &error)) {
        read_every_shape(m);
        dbus_message_unref(m);
    }
    dbus_error_free(&error);

    static const std::string key(16, 'k');
    if (size >= 16) (void)open_secret(key, bytes.substr(0, 16), bytes.substr(16));
    static const auto offer = make_key_offer();
    if (offer && size <= 256) (void)agree_session_key(*offer, bytes);
    return 0;
}
