#include "platform/linux/secret_service_store.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/utf8.h"
#include "platform/linux/dbus_link.h"
#include "platform/linux/secret_transfer_cipher.h"

// The Secret Service is spoken to directly over libdbus: a private connection per operation,
// every call bounded by the operation's deadline. (libsecret brought GDBus, its worker thread
// and its own types into every start: about 2 MiB of resident memory before the first window.)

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
constexpr const char* IS_LOCKED = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* ENCRYPTED = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* PLAIN = "plain";
// Stored with every item, as libsecret stores it, so that items written by either match.
constexpr const char* SCHEMA_ATTRIBUTE = "xdg:schema";
constexpr const char* SCHEMA_NAME = "org.freedesktop.Secret.Generic";
constexpr const char* ITEM_LABEL = "Quorvel Desktop API key";
constexpr const char* NO_OBJECT = "/";  // a path that names nothing: no collection, no prompt

using dbus::Message;
using dbus::Reader;
using dbus::Writer;

SecretError timeout_error(std::chrono::milliseconds limit) {
    return {SecretErrorKind::NoStorageAccess,
            fmt::format("the secret service did not answer within {} ms", limit.count())};
}

// An attribute the service could not keep as it is.
StatusOf<SecretError> check_attribute(const char* name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return SecretError::invalid(name, "contains a NUL character");
    if (!is_valid_utf8(value)) return SecretError::invalid(name, "is not UTF-8 text");
    return {};
}

// The secret as the protocol carries it: (session, parameters, value, content type).
void write_secret(Writer& into, const std::string& session, std::string_view parameters,
                  std::string_view value) {
    Writer(into, DBUS_TYPE_STRUCT, nullptr)
        .path(session.c_str())
        .bytes(parameters)
        .bytes(value)
        .string("text/plain");
}

SecretError malformed(const char* call) {
    return {SecretErrorKind::PlatformFailure,
            fmt::format("the secret service answered {} in an unexpected form", call)};
}

// One operation's session with the service, on a private bus connection; closed with it.
class ServiceLink {
  public:
    static Result<ServiceLink, SecretError> open(std::chrono::milliseconds limit) {
        auto bus = dbus::SessionLink::open(limit);
        if (!bus) return SecretError{SecretErrorKind::NoStorageAccess, bus.error()};
        return ServiceLink(std::move(*bus), limit);
    }

    ~ServiceLink() {
        if (!session_.empty()) bus_.send(method(session_.c_str(), SESSION_IFACE, "Close").get());
    }
    ServiceLink(ServiceLink&&) = default;  // the moved-from link has no bus to send on
    ServiceLink& operator=(ServiceLink&&) = delete;

    /// Opens a session that encrypts secrets in transit; falls back to plain only for a
    /// service that does not offer encryption (as libsecret does).
    StatusOf<SecretError> open_session() {
        auto offer = make_key_offer();
        if (!offer) return SecretError{SecretErrorKind::PlatformFailure, offer.error()};
        auto reply = request_session(ENCRYPTED, offer->public_key);
        const bool encrypted = reply || reply.error().name != DBUS_ERROR_NOT_SUPPORTED;
        if (!encrypted) reply = request_session(PLAIN, std::nullopt);
        // Until the service has answered once, a failure means it cannot be reached.
        if (!reply) return failure(reply.error(), SecretErrorKind::NoStorageAccess);
        Reader r(reply->get());
        auto output = r.enter(DBUS_TYPE_VARIANT);
        auto path = r.text(DBUS_TYPE_OBJECT_PATH);
        if (!path) return malformed("OpenSession");
        session_ = *path;
        if (!encrypted) return {};  // the plain algorithm's output is empty
        auto peer = output.bytes();
        if (!peer) return malformed("OpenSession");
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
        auto unlocked = r.texts(DBUS_TYPE_OBJECT_PATH);
        auto locked = r.texts(DBUS_TYPE_OBJECT_PATH);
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
        Reader secret = Reader(reply->get()).enter(DBUS_TYPE_STRUCT);
        auto session = secret.text(DBUS_TYPE_OBJECT_PATH);
        auto parameters = secret.bytes();
        auto value = secret.bytes();
        if (!session || !parameters || !value) return malformed("GetSecret");
        if (!key_) return std::move(*value);
        const WipedBytes sealed(std::move(*value));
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
        if (*path == NO_OBJECT)
            return SecretError{SecretErrorKind::NoStorageAccess, "there is no default keyring"};
        Message get = method(path->c_str(), PROPERTIES_IFACE, "Get");
        Writer(get.get()).string(COLLECTION_IFACE).string("Locked");
        auto locked_reply = call(get);
        if (!locked_reply) return locked_reply;
        auto locked = Reader(locked_reply->get()).enter(DBUS_TYPE_VARIANT).boolean();
        if (!locked) return malformed("Locked");
        if (*locked)
            return SecretError{SecretErrorKind::NoStorageAccess, "the default keyring is locked"};
        return std::move(*path);
    }

    /// Stores the secret in `collection`, replacing an item with the same attributes.
    StatusOf<SecretError> create_item(const std::string& collection, std::string_view service,
                                      std::string_view account, std::string_view secret) {
        SealedSecret sealed{{}, std::string(secret)};
        if (key_) {
            auto s = seal_secret(key_->view(), secret);
            if (!s) return SecretError{SecretErrorKind::PlatformFailure, s.error()};
            sealed = std::move(*s);
        }
        Message m = method(collection.c_str(), COLLECTION_IFACE, "CreateItem");
        {
            Writer w(m.get());
            {
                Writer properties(w, DBUS_TYPE_ARRAY, "{sv}");
                {
                    Writer label(properties, DBUS_TYPE_DICT_ENTRY, nullptr);
                    label.string("org.freedesktop.Secret.Item.Label");
                    Writer(label, DBUS_TYPE_VARIANT, "s").string(ITEM_LABEL);
                }
                Writer attributes(properties, DBUS_TYPE_DICT_ENTRY, nullptr);
                attributes.string("org.freedesktop.Secret.Item.Attributes");
                Writer(attributes, DBUS_TYPE_VARIANT, "a{ss}")
                    .string_map({{"service", std::string(service)},
                                 {"account", std::string(account)},
                                 {SCHEMA_ATTRIBUTE, SCHEMA_NAME}});
            }
            write_secret(w, session_, sealed.iv, sealed.ciphertext);
            w.boolean(true);
        }
        explicit_bzero(sealed.ciphertext.data(), sealed.ciphertext.size());
        auto reply = call(m);
        if (!reply) return reply;
        Reader r(reply->get());
        auto item = r.text(DBUS_TYPE_OBJECT_PATH);
        auto prompt = r.text(DBUS_TYPE_OBJECT_PATH);
        if (!item || !prompt) return malformed("CreateItem");
        return complete_prompt(*prompt);
    }

    StatusOf<SecretError> delete_item(const std::string& item) {
        auto reply = call(method(item.c_str(), ITEM_IFACE, "Delete"));
        if (!reply) return reply;
        auto prompt = Reader(reply->get()).text(DBUS_TYPE_OBJECT_PATH);
        if (!prompt) return malformed("Delete");
        return complete_prompt(*prompt);
    }

  private:
    ServiceLink(dbus::SessionLink bus, std::chrono::milliseconds limit)
        : bus_(std::move(bus)), limit_(limit) {}

    static Message method(const char* path, const char* iface, const char* name) {
        return dbus::method_call(BUS_NAME, path, iface, name);
    }

    SecretError failure(const dbus::CallError& error, SecretErrorKind kind) const {
        if (error.timed_out) return timeout_error(limit_);
        return {kind, error.message};
    }

    Result<Message, SecretError> call(const Message& m) {
        auto reply = bus_.call(m.get());
        if (reply) return std::move(*reply);
        // Locked since the search: the same as locked before it.
        const bool locked = reply.error().name == IS_LOCKED;
        return failure(reply.error(), locked ? SecretErrorKind::NoStorageAccess
                                             : SecretErrorKind::PlatformFailure);
    }

    // OpenSession with the encrypted algorithm and our public key, or the plain one.
    Result<Message, dbus::CallError> request_session(const char* algorithm,
                                                     std::optional<std::string_view> public_key) {
        Message m = method(SERVICE_PATH, SERVICE_IFACE, "OpenSession");
        {
            Writer w(m.get());
            w.string(algorithm);
            if (public_key)
                Writer(w, DBUS_TYPE_VARIANT, "ay").bytes(*public_key);
            else
                Writer(w, DBUS_TYPE_VARIANT, "s").string("");
        }
        return bus_.call(m.get());
    }

    // Some keyrings ask the user to confirm a change (KeePassXC can, for each new or deleted
    // item). The prompt is shown and its answer awaited until the operation's deadline; a
    // prompt still open then is withdrawn. (Locked keyrings are refused before this: unlocking
    // one would ask for a password that may never come.)
    StatusOf<SecretError> complete_prompt(const std::string& prompt) {
        if (prompt == NO_OBJECT) return {};
        if (auto watched = bus_.watch_signal(prompt, PROMPT_IFACE, "Completed"); !watched)
            return failure(watched.error(), SecretErrorKind::PlatformFailure);
        Message show = method(prompt.c_str(), PROMPT_IFACE, "Prompt");
        Writer(show.get()).string("");  // no parent window to name across processes
        if (auto shown = call(show); !shown) return shown;
        auto completed = bus_.wait_signal(prompt, PROMPT_IFACE, "Completed");
        if (!completed) {
            bus_.send(method(prompt.c_str(), PROMPT_IFACE, "Dismiss").get());
            return failure(completed.error(), SecretErrorKind::NoStorageAccess);
        }
        auto dismissed = Reader(completed->get()).boolean();
        if (!dismissed) return malformed("Completed");
        if (*dismissed)
            return SecretError{SecretErrorKind::NoStorageAccess,
                               "the request was turned down at the keyring's prompt"};
        return {};
    }

    dbus::SessionLink bus_;
    std::chrono::milliseconds limit_;
    std::string session_;
    std::optional<WipedBytes> key_;  // the encrypted session's key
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
