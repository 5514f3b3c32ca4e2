#include "platform/linux/secret_service_store.h"

#include <dbus/dbus.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/secret_transfer_cipher.h"

// The Secret Service is spoken to over libdbus, which Qt's D-Bus module loads into the program
// anyway: a private connection per operation, every call bounded by the operation's deadline.
// (libsecret would bring GDBus, its worker thread and libsecret's own types into every start;
// measured, about 2.3 MiB of resident memory before the first window.)

namespace quorvel {
namespace {

constexpr const char* BUS_NAME = "org.freedesktop.secrets";
constexpr const char* SERVICE_PATH = "/org/freedesktop/secrets";
constexpr const char* SERVICE_IFACE = "org.freedesktop.Secret.Service";
constexpr const char* ITEM_IFACE = "org.freedesktop.Secret.Item";
constexpr const char* COLLECTION_IFACE = "org.freedesktop.Secret.Collection";
constexpr const char* SESSION_IFACE = "org.freedesktop.Secret.Session";
constexpr const char* PROMPT_IFACE = "org.freedesktop.Secret.Prompt";
constexpr const char* PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";
constexpr const char* ENCRYPTED = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* PLAIN = "plain";
// Stored with every item, as libsecret stores it, so that items written by either match.
constexpr const char* SCHEMA_ATTRIBUTE = "xdg:schema";
constexpr const char* SCHEMA_NAME = "org.freedesktop.Secret.Generic";
constexpr const char* ITEM_LABEL = "Quorvel Desktop API key";
constexpr const char* NO_PROMPT = "/";

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ConnectionClose {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};

class BusError {
  public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    bool is(const char* name) const { return dbus_error_has_name(&error_, name); }
    std::string name() const { return error_.name ? error_.name : ""; }
    std::string message() const {
        if (error_.message && *error_.message) return error_.message;
        return error_.name ? error_.name : "unknown error";
    }

  private:
    DBusError error_;
};

using Clock = std::chrono::steady_clock;

SecretError timeout_error(std::chrono::milliseconds limit) {
    return {SecretErrorKind::NoStorageAccess,
            fmt::format("the secret service did not answer within {} ms", limit.count())};
}

// An attribute the service could not keep as it is.
StatusOf<SecretError> check_attribute(const char* name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return SecretError::invalid(name, "contains a NUL character");
    if (!dbus_validate_utf8(std::string(value).c_str(), nullptr))
        return SecretError::invalid(name, "is not UTF-8 text");
    return {};
}

// Appends to a message under construction.
class Writer {
  public:
    explicit Writer(DBusMessage* m) { dbus_message_iter_init_append(m, &iter_); }
    Writer(DBusMessageIter* parent, int type, const char* signature) : parent_(parent) {
        dbus_message_iter_open_container(parent, type, signature, &iter_);
    }
    ~Writer() {
        if (parent_) dbus_message_iter_close_container(parent_, &iter_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void string(const char* s, int type = DBUS_TYPE_STRING) {
        dbus_message_iter_append_basic(&iter_, type, &s);
    }
    void path(const char* p) { string(p, DBUS_TYPE_OBJECT_PATH); }
    void boolean(bool b) {
        dbus_bool_t v = b;
        dbus_message_iter_append_basic(&iter_, DBUS_TYPE_BOOLEAN, &v);
    }
    void bytes(std::string_view b) {
        Writer array(&iter_, DBUS_TYPE_ARRAY, "y");
        const char* data = b.data();
        dbus_message_iter_append_fixed_array(&array.iter_, DBUS_TYPE_BYTE, &data,
                                             static_cast<int>(b.size()));
    }
    /// A dictionary of strings, as the service's attributes are.
    void string_map(const std::vector<std::pair<const char*, std::string>>& entries) {
        Writer dict(&iter_, DBUS_TYPE_ARRAY, "{ss}");
        for (const auto& [key, value] : entries) {
            Writer entry(&dict.iter_, DBUS_TYPE_DICT_ENTRY, nullptr);
            entry.string(key);
            entry.string(value.c_str());
        }
    }
    DBusMessageIter* iter() { return &iter_; }

  private:
    DBusMessageIter* parent_ = nullptr;
    DBusMessageIter iter_{};
};

// The secret as the protocol carries it: (session, parameters, value, content type).
void write_secret(DBusMessageIter* into, const std::string& session, std::string_view parameters,
                  std::string_view value) {
    Writer secret(into, DBUS_TYPE_STRUCT, nullptr);
    secret.path(session.c_str());
    secret.bytes(parameters);
    secret.bytes(value);
    secret.string("text/plain");
}

// Reads a reply, checking each type on the way: a service that answers in another shape gives
// nullopt, never a crash.
class Reader {
  public:
    explicit Reader(DBusMessage* m) { ok_ = dbus_message_iter_init(m, &iter_); }
    Reader(DBusMessageIter* parent, int type) {
        ok_ = dbus_message_iter_get_arg_type(parent) == type;
        if (ok_) dbus_message_iter_recurse(parent, &iter_);
    }

    bool ok() const { return ok_; }
    int type() { return ok_ ? dbus_message_iter_get_arg_type(&iter_) : DBUS_TYPE_INVALID; }
    void next() {
        if (ok_) dbus_message_iter_next(&iter_);
    }
    /// A string-like value (string, object path or signature), then moves on.
    std::optional<std::string> text(int type) {
        if (this->type() != type) return std::nullopt;
        const char* s = nullptr;
        dbus_message_iter_get_basic(&iter_, &s);
        next();
        return std::string(s);
    }
    std::optional<bool> boolean() {
        if (type() != DBUS_TYPE_BOOLEAN) return std::nullopt;
        dbus_bool_t b = false;
        dbus_message_iter_get_basic(&iter_, &b);
        next();
        return b != 0;
    }
    std::optional<std::string> bytes() {
        Reader array(&iter_, DBUS_TYPE_ARRAY);
        if (!array.ok() || dbus_message_iter_get_element_type(&iter_) != DBUS_TYPE_BYTE)
            return std::nullopt;
        const char* data = nullptr;
        int length = 0;
        dbus_message_iter_get_fixed_array(&array.iter_, &data, &length);
        next();
        return std::string(data ? data : "", static_cast<size_t>(length));
    }
    std::optional<std::vector<std::string>> paths() {
        Reader array(&iter_, DBUS_TYPE_ARRAY);
        if (!array.ok()) return std::nullopt;
        std::vector<std::string> out;
        while (array.type() == DBUS_TYPE_OBJECT_PATH)
            out.push_back(*array.text(DBUS_TYPE_OBJECT_PATH));
        if (array.type() != DBUS_TYPE_INVALID) return std::nullopt;
        next();
        return out;
    }
    /// Enters the container at the cursor (a variant or struct) and moves on.
    Reader enter(int type) {
        Reader inner(&iter_, type);
        next();
        return inner;
    }

  private:
    DBusMessageIter iter_{};
    bool ok_ = false;
};

SecretError malformed(const char* call) {
    return {SecretErrorKind::PlatformFailure,
            fmt::format("the secret service answered {} in an unexpected form", call)};
}

// One operation's private connection to the session bus and its deadline.
class ServiceLink {
  public:
    ServiceLink(std::unique_ptr<DBusConnection, ConnectionClose> connection,
                std::chrono::milliseconds limit)
        : connection_(std::move(connection)), limit_(limit), end_(Clock::now() + limit) {}

    static Result<ServiceLink, SecretError> open(std::chrono::milliseconds limit) {
        BusError error;
        DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, error.get());
        if (!c) return SecretError{SecretErrorKind::NoStorageAccess, error.message()};
        // libdbus ends the process when a bus connection drops, unless told otherwise.
        dbus_connection_set_exit_on_disconnect(c, false);
        return ServiceLink(std::unique_ptr<DBusConnection, ConnectionClose>(c), limit);
    }

    ServiceLink(ServiceLink&&) = default;
    ~ServiceLink() { close_session(); }

    static Message method(const char* path, const char* iface, const char* name) {
        return Message(dbus_message_new_method_call(BUS_NAME, path, iface, name));
    }

    /// Sends the call and waits for its reply until the deadline. `unreachable` is the kind for
    /// an error reply (NoStorageAccess while the service is not yet reached).
    Result<Message, SecretError> call(
        const Message& m, SecretErrorKind unreachable = SecretErrorKind::PlatformFailure) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
        if (left.count() <= 0) return timeout_error(limit_);
        BusError error;
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(
            connection_.get(), m.get(), static_cast<int>(left.count()), error.get());
        if (reply) return Message(reply);
        last_error_ = error.name();
        if (Clock::now() >= end_ || error.is(DBUS_ERROR_NO_REPLY) || error.is(DBUS_ERROR_TIMEOUT))
            return timeout_error(limit_);
        return SecretError{unreachable, error.message()};
    }

    /// Sends without waiting for an answer.
    void send(const Message& m) {
        dbus_message_set_no_reply(m.get(), true);
        dbus_connection_send(connection_.get(), m.get(), nullptr);
        dbus_connection_flush(connection_.get());
    }

    /// Opens a session that encrypts secrets in transit; falls back to plain only for a
    /// service that does not offer encryption (as libsecret does).
    StatusOf<SecretError> open_session() {
        auto offer = make_key_offer();
        if (!offer) return SecretError{SecretErrorKind::PlatformFailure, offer.error()};
        Message m = method(SERVICE_PATH, SERVICE_IFACE, "OpenSession");
        {
            Writer w(m.get());
            w.string(ENCRYPTED);
            Writer v(w.iter(), DBUS_TYPE_VARIANT, "ay");
            v.bytes(offer->public_key);
        }
        auto reply = call(m, SecretErrorKind::NoStorageAccess);
        if (!reply && last_error_ == DBUS_ERROR_NOT_SUPPORTED) return open_plain_session();
        if (!reply) return reply;
        Reader r(reply->get());
        Reader output = r.enter(DBUS_TYPE_VARIANT);
        auto peer = output.bytes();
        auto path = r.text(DBUS_TYPE_OBJECT_PATH);
        if (!peer || !path) return malformed("OpenSession");
        session_ = *path;
        auto key = agree_session_key(*offer, *peer);
        if (!key) return SecretError{SecretErrorKind::PlatformFailure, key.error()};
        key_ = std::move(*key);
        return {};
    }

    /// Every stored item with these attributes; NoStorageAccess when one of them is locked.
    Result<std::vector<std::string>, SecretError> search(std::string_view service,
                                                         std::string_view account) {
        Message m = method(SERVICE_PATH, SERVICE_IFACE, "SearchItems");
        Writer(m.get()).string_map(
            {{"service", std::string(service)}, {"account", std::string(account)}});
        auto reply = call(m);
        if (!reply) return reply;
        Reader r(reply->get());
        auto unlocked = r.paths();
        auto locked = r.paths();
        if (!unlocked || !locked) return malformed("SearchItems");
        if (!locked->empty())
            return SecretError{SecretErrorKind::NoStorageAccess,
                               "the keyring holding the secret is locked"};
        return std::move(*unlocked);
    }

    Result<std::string, SecretError> secret_of(const std::string& item) {
        Message m = method(item.c_str(), ITEM_IFACE, "GetSecret");
        Writer(m.get()).path(session_.c_str());
        auto reply = call(m);
        if (!reply) return reply;
        Reader r(reply->get());
        Reader secret = r.enter(DBUS_TYPE_STRUCT);
        auto session = secret.text(DBUS_TYPE_OBJECT_PATH);
        auto parameters = secret.bytes();
        auto value = secret.bytes();
        if (!session || !parameters || !value) return malformed("GetSecret");
        if (!key_) return std::move(*value);
        WipedBytes sealed(std::move(*value));
        auto plain = open_secret(key_->view(), *parameters, sealed.view());
        if (!plain) return SecretError{SecretErrorKind::PlatformFailure, plain.error()};
        return std::move(*plain);
    }

    /// The default collection, unlocked, or why it cannot take a secret.
    Result<std::string, SecretError> default_collection() {
        Message alias = method(SERVICE_PATH, SERVICE_IFACE, "ReadAlias");
        Writer(alias.get()).string("default");
        auto reply = call(alias);
        if (!reply) return reply;
        auto path = Reader(reply->get()).text(DBUS_TYPE_OBJECT_PATH);
        if (!path) return malformed("ReadAlias");
        if (*path == NO_PROMPT)
            return SecretError{SecretErrorKind::NoStorageAccess, "there is no default keyring"};
        Message get = method(path->c_str(), PROPERTIES_IFACE, "Get");
        {
            Writer w(get.get());
            w.string(COLLECTION_IFACE);
            w.string("Locked");
        }
        auto locked_reply = call(get);
        if (!locked_reply) return locked_reply;
        Reader r(locked_reply->get());
        auto locked = r.enter(DBUS_TYPE_VARIANT).boolean();
        if (!locked) return malformed("Locked");
        if (*locked)
            return SecretError{SecretErrorKind::NoStorageAccess, "the default keyring is locked"};
        return std::move(*path);
    }

    /// Stores the secret in `collection`, replacing an item with the same attributes.
    StatusOf<SecretError> create_item(const std::string& collection, std::string_view service,
                                      std::string_view account, std::string_view secret) {
        std::optional<SealedSecret> sealed;
        if (key_) {
            auto s = seal_secret(key_->view(), secret);
            if (!s) return SecretError{SecretErrorKind::PlatformFailure, s.error()};
            sealed = std::move(*s);
        }
        Message m = method(collection.c_str(), COLLECTION_IFACE, "CreateItem");
        {
            Writer w(m.get());
            {
                Writer properties(w.iter(), DBUS_TYPE_ARRAY, "{sv}");
                {
                    Writer entry(properties.iter(), DBUS_TYPE_DICT_ENTRY, nullptr);
                    entry.string("org.freedesktop.Secret.Item.Label");
                    Writer(entry.iter(), DBUS_TYPE_VARIANT, "s").string(ITEM_LABEL);
                }
                Writer entry(properties.iter(), DBUS_TYPE_DICT_ENTRY, nullptr);
                entry.string("org.freedesktop.Secret.Item.Attributes");
                Writer(entry.iter(), DBUS_TYPE_VARIANT, "a{ss}")
                    .string_map({{"service", std::string(service)},
                                 {"account", std::string(account)},
                                 {SCHEMA_ATTRIBUTE, SCHEMA_NAME}});
            }
            if (sealed)
                write_secret(w.iter(), session_, sealed->iv, sealed->ciphertext);
            else
                write_secret(w.iter(), session_, {}, secret);
            w.boolean(true);
        }
        auto reply = call(m);
        if (!reply) return reply;
        Reader r(reply->get());
        auto item = r.text(DBUS_TYPE_OBJECT_PATH);
        auto prompt = r.text(DBUS_TYPE_OBJECT_PATH);
        if (!item || !prompt) return malformed("CreateItem");
        return refuse_prompt(*prompt);
    }

    StatusOf<SecretError> delete_item(const std::string& item) {
        auto reply = call(method(item.c_str(), ITEM_IFACE, "Delete"));
        if (!reply) return reply;
        auto prompt = Reader(reply->get()).text(DBUS_TYPE_OBJECT_PATH);
        if (!prompt) return malformed("Delete");
        return refuse_prompt(*prompt);
    }

  private:
    StatusOf<SecretError> open_plain_session() {
        Message m = method(SERVICE_PATH, SERVICE_IFACE, "OpenSession");
        {
            Writer w(m.get());
            w.string(PLAIN);
            Writer(w.iter(), DBUS_TYPE_VARIANT, "s").string("");
        }
        auto reply = call(m, SecretErrorKind::NoStorageAccess);
        if (!reply) return reply;
        Reader r(reply->get());
        r.next();  // the plain algorithm's output is empty
        auto path = r.text(DBUS_TYPE_OBJECT_PATH);
        if (!path) return malformed("OpenSession");
        session_ = *path;
        return {};
    }

    // A service that wants to ask for a password first would wait for an answer that may never
    // come: the request is withdrawn and the caller told why.
    StatusOf<SecretError> refuse_prompt(const std::string& prompt) {
        if (prompt == NO_PROMPT) return {};
        send(method(prompt.c_str(), PROMPT_IFACE, "Dismiss"));
        return SecretError{SecretErrorKind::NoStorageAccess,
                           "the secret service asked for a password first"};
    }

    void close_session() {
        if (!connection_ || session_.empty()) return;
        send(method(session_.c_str(), SESSION_IFACE, "Close"));
    }

    std::unique_ptr<DBusConnection, ConnectionClose> connection_;
    std::chrono::milliseconds limit_;
    Clock::time_point end_;
    std::string session_;
    std::optional<WipedBytes> key_;
    std::string last_error_;  // the name of the last error reply
};

// A session with the service, after checking the names.
Result<ServiceLink, SecretError> reach(std::string_view service, std::string_view account,
                                       std::chrono::milliseconds limit) {
    if (auto s = check_attribute("service", service); !s) return s;
    if (auto s = check_attribute("account", account); !s) return s;
    auto link = ServiceLink::open(limit);
    if (!link) return link;
    if (auto s = link->open_session(); !s) return s;
    return link;
}

}  // namespace

Result<std::string, SecretError> SecretServiceStore::read(std::string_view service,
                                                          std::string_view account) {
    auto link = reach(service, account, timeout_);
    if (!link) return link;
    auto items = link->search(service, account);
    if (!items) return items;
    if (items->empty()) return SecretError{SecretErrorKind::NoEntry};
    if (items->size() > 1) return SecretError::ambiguous(std::move(*items));
    return link->secret_of(items->front());
}

StatusOf<SecretError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                std::string_view secret) {
    auto link = reach(service, account, timeout_);
    if (!link) return link;
    // A locked item or collection would make the service ask for a password, which may never
    // come: say so instead.
    auto items = link->search(service, account);
    if (!items) return items;
    auto collection = link->default_collection();
    if (!collection) return collection;
    return link->create_item(*collection, service, account, secret);
}

StatusOf<SecretError> SecretServiceStore::remove(std::string_view service,
                                                 std::string_view account) {
    auto link = reach(service, account, timeout_);
    if (!link) return link;
    auto items = link->search(service, account);
    if (!items) return items;
    if (items->empty()) return SecretError{SecretErrorKind::NoEntry};
    for (const std::string& item : *items)
        if (auto s = link->delete_item(item); !s) return s;
    return {};
}

}  // namespace quorvel
