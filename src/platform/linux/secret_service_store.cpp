#include "platform/linux/secret_service_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "core/text/utf8.h"
#include "platform/linux/glib_handles.h"

// Secret Service clients keep the user waiting at two kinds of places: calls the service answers
// by itself, which must not hold a caller for long, and prompts (unlock a keyring, create one,
// confirm a change), which wait for the user and must not be cut short. libsecret runs every
// prompt through SecretService's prompt methods; a subclass pauses the call's time limit there.

namespace {

struct QuorvelSecretService {
    SecretService parent;
};
struct QuorvelSecretServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuorvelSecretService, quorvel_secret_service, SECRET_TYPE_SERVICE)

GQuark deadline_quark() {
    static const GQuark quark = g_quark_from_static_string("quorvel-call-deadline");
    return quark;
}

// The time limit of the call that opened this service, if one still runs.
quorvel::Deadline* deadline_of(gpointer service) {
    return static_cast<quorvel::Deadline*>(g_object_get_qdata(G_OBJECT(service), deadline_quark()));
}

GQuark dismissed_quark() {
    static const GQuark quark = g_quark_from_static_string("quorvel-keyring-prompt-dismissed");
    return quark;
}

// A prompt turned down may end with no result and no error (its result is not of the type the
// call expects), which libsecret's own prompt handling never finishes (0.20: a CreateItem whose
// prompt was dismissed waits for good). The prompts run here instead, and such an end becomes an
// error.
GError* dismissed_error() {
    return g_error_new_literal(dismissed_quark(), 1,
                               "the request was turned down at the keyring's prompt");
}

void prompt_ended(GObject* prompt, GAsyncResult* result, gpointer data) {
    GTask* task = G_TASK(data);
    if (quorvel::Deadline* deadline = deadline_of(g_task_get_source_object(task)))
        deadline->resume();
    GError* error = nullptr;
    GVariant* answer = secret_prompt_perform_finish(SECRET_PROMPT(prompt), result, &error);
    if (answer)
        g_task_return_pointer(task, answer, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    else
        g_task_return_error(task, error ? error : dismissed_error());
    g_object_unref(task);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    if (quorvel::Deadline* deadline = deadline_of(self)) deadline->pause();
    GTask* task = g_task_new(self, cancellable, callback, user_data);
    secret_prompt_perform(prompt, nullptr, return_type, cancellable, prompt_ended, task);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant* prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                      const GVariantType* return_type, GError** error) {
    quorvel::Deadline* deadline = deadline_of(self);
    if (deadline) deadline->pause();
    GError* failure = nullptr;
    GVariant* answer =
        secret_prompt_perform_sync(prompt, nullptr, cancellable, return_type, &failure);
    if (deadline) deadline->resume();
    if (!answer) g_propagate_error(error, failure ? failure : dismissed_error());
    return answer;
}

void quorvel_secret_service_init(QuorvelSecretService*) {}

void quorvel_secret_service_class_init(QuorvelSecretServiceClass* klass) {
    SecretServiceClass* service = SECRET_SERVICE_CLASS(klass);
    service->prompt_async = prompt_async;
    service->prompt_finish = prompt_finish;
    service->prompt_sync = prompt_sync;
}

}  // namespace

namespace quorvel {
namespace {

constexpr const char* ITEM_LABEL = "Quorvel Desktop API key";

// The schema libsecret stores with each item ("xdg:schema"); searches match the two attributes
// alone, so items stored under another schema are found too.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, {}}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Items = std::vector<GObjectPtr<SecretItem>>;

Attributes attributes(std::string_view service, std::string_view account) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"),
                        g_strndup(service.data(), service.size()));
    g_hash_table_insert(table.get(), g_strdup("account"),
                        g_strndup(account.data(), account.size()));
    return table;
}

// An attribute the service could not keep as it is.
StatusOf<SecretError> check_attribute(const char* name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return SecretError::invalid(name, "contains a NUL character");
    if (!is_valid_utf8(value)) return SecretError::invalid(name, "is not UTF-8 text");
    return {};
}

StatusOf<SecretError> check_size(std::size_t bytes) {
    if (bytes <= SecretServiceStore::MAX_SECRET_BYTES) return {};
    return SecretError{SecretErrorKind::PlatformFailure,
                       fmt::format("the secret is {} bytes long, more than the limit of {} bytes",
                                   bytes, SecretServiceStore::MAX_SECRET_BYTES)};
}

// Failures that mean the keyring cannot be reached at all (no bus, no service, no answer).
bool unreachable(const GError* e) {
    if (e->domain == G_IO_ERROR) return true;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

// One call's hold on the keyring: a service connection of its own, whose prompts pause the
// call's time limit.
class Call {
  public:
    explicit Call(std::chrono::milliseconds limit) : deadline_(limit) {}
    ~Call() {
        if (service_) g_object_set_qdata(G_OBJECT(service_.get()), deadline_quark(), nullptr);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    /// Checks the names, connects, and finds every item stored under them, locked or not.
    Result<Items, SecretError> find(std::string_view service, std::string_view account) {
        if (auto s = check_attribute("service", service); !s) return s;
        if (auto s = check_attribute("account", account); !s) return s;
        GErrorHolder error;
        service_.reset(secret_service_open_sync(quorvel_secret_service_get_type(), nullptr,
                                                SECRET_SERVICE_NONE, deadline_.get(), error.out()));
        if (!service_) return failure(error);
        g_object_set_qdata(G_OBJECT(service_.get()), deadline_quark(), &deadline_);
        return search(service, account);
    }

    /// Every item stored under the names, locked or not; after find().
    Result<Items, SecretError> search(std::string_view service, std::string_view account) {
        auto attrs = attributes(service, account);
        GErrorHolder error;
        GList* found = secret_service_search_sync(service_.get(), schema(), attrs.get(),
                                                  SECRET_SEARCH_ALL, deadline_.get(), error.out());
        Items items;
        for (GList* l = found; l; l = l->next) items.emplace_back(SECRET_ITEM(l->data));
        g_list_free(found);
        if (error) return failure(error);
        return items;
    }

    /// Unlocks the locked ones among `items`; the keyring may ask the user for its password.
    /// One the user leaves locked fails when it is used.
    StatusOf<SecretError> unlock(const Items& items) {
        GList* locked = nullptr;
        for (const auto& item : items)
            if (secret_item_get_locked(item.get())) locked = g_list_prepend(locked, item.get());
        if (!locked) return {};
        GErrorHolder error;
        secret_service_unlock_sync(service_.get(), locked, deadline_.get(), nullptr, error.out());
        g_list_free(locked);
        if (error) return failure(error);
        return {};
    }

    Result<std::string, SecretError> secret_of(SecretItem* item) {
        GErrorHolder error;
        if (!secret_item_load_secret_sync(item, deadline_.get(), error.out()))
            return failure(error);
        Value value(secret_item_get_secret(item));
        if (!value)
            return SecretError{SecretErrorKind::PlatformFailure, "the secret could not be read"};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (auto s = check_size(length); !s) return s;
        return std::string(bytes, length);
    }

    /// A new item in the default collection, which is created or unlocked when it must be.
    StatusOf<SecretError> store(std::string_view service, std::string_view account,
                                std::string_view secret) {
        auto attrs = attributes(service, account);
        Value value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErrorHolder error;
        if (!secret_service_store_sync(service_.get(), schema(), attrs.get(),
                                       SECRET_COLLECTION_DEFAULT, ITEM_LABEL, value.get(),
                                       deadline_.get(), error.out()))
            return failure(error);
        return {};
    }

    StatusOf<SecretError> replace_secret(SecretItem* item, std::string_view secret) {
        Value value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErrorHolder error;
        if (!secret_item_set_secret_sync(item, value.get(), deadline_.get(), error.out()))
            return failure(error);
        return {};
    }

    StatusOf<SecretError> remove(SecretItem* item) {
        GErrorHolder error;
        if (!secret_item_delete_sync(item, deadline_.get(), error.out())) return failure(error);
        return {};
    }

  private:
    SecretError failure(const GErrorHolder& error) const {
        if (deadline_.expired())
            return {SecretErrorKind::NoStorageAccess,
                    fmt::format("the secret service did not answer within {} ms",
                                deadline_.limit().count())};
        const GError* e = error.get();
        if (!e) return {SecretErrorKind::PlatformFailure, error.message()};
        if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
            return {SecretErrorKind::NoStorageAccess, "the keyring holding the secret is locked"};
        if (e->domain == dismissed_quark()) return {SecretErrorKind::NoStorageAccess, e->message};
        // Not this call's limit: another caller gave up the shared bus connection being made.
        if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return {SecretErrorKind::NoStorageAccess, "the session bus did not answer"};
        // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name ..." reads as its end.
        GError* copy = g_error_copy(e);
        g_dbus_error_strip_remote_error(copy);
        SecretError out{
            unreachable(e) ? SecretErrorKind::NoStorageAccess : SecretErrorKind::PlatformFailure,
            copy->message};
        g_error_free(copy);
        return out;
    }

    Deadline deadline_;
    GObjectPtr<SecretService> service_;
};

std::vector<std::string> paths_of(const Items& items) {
    std::vector<std::string> paths;
    for (const auto& item : items)
        paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())));
    return paths;
}

// Whether exactly one item is stored under the names, holding `secret`. A prompt turned down
// ends some of libsecret's calls without an error, as if it had been confirmed; this is what the
// keyring itself says.
StatusOf<SecretError> check_kept(Call& call, std::string_view service, std::string_view account,
                                 std::string_view secret) {
    auto items = call.search(service, account);
    if (!items) return items;
    if (items->empty())
        return SecretError{SecretErrorKind::NoStorageAccess,
                           "the keyring did not keep the secret (its prompt was turned down)"};
    if (items->size() > 1) return SecretError::ambiguous(paths_of(*items));
    auto kept = call.secret_of(items->front().get());
    if (!kept) return kept;
    if (*kept != secret)
        return SecretError{SecretErrorKind::PlatformFailure,
                           "the keyring holds another secret than the one just stored"};
    return {};
}

}  // namespace

Result<std::string, SecretError> SecretServiceStore::read(std::string_view service,
                                                          std::string_view account) {
    Call call(timeout_);
    auto items = call.find(service, account);
    if (!items) return items;
    if (items->empty()) return SecretError{SecretErrorKind::NoEntry};
    if (items->size() > 1) return SecretError::ambiguous(paths_of(*items));
    if (auto s = call.unlock(*items); !s) return s;
    return call.secret_of(items->front().get());
}

StatusOf<SecretError> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                std::string_view secret) {
    if (auto s = check_size(secret.size()); !s) return s;
    Call call(timeout_);
    auto items = call.find(service, account);
    if (!items) return items;
    if (items->empty()) {
        if (auto s = call.store(service, account, secret); !s) return s;
    } else {
        // Items stored by other programs may carry attributes of their own, which CreateItem
        // would not take for the same item: the first keeps the secret and the others go, so
        // that a later read finds exactly one.
        if (auto s = call.unlock(*items); !s) return s;
        if (auto s = call.replace_secret(items->front().get(), secret); !s) return s;
        for (size_t i = 1; i < items->size(); ++i)
            if (auto s = call.remove((*items)[i].get()); !s) return s;
    }
    return check_kept(call, service, account, secret);
}

StatusOf<SecretError> SecretServiceStore::remove(std::string_view service,
                                                 std::string_view account) {
    Call call(timeout_);
    auto items = call.find(service, account);
    if (!items) return items;
    if (items->empty()) return SecretError{SecretErrorKind::NoEntry};
    if (auto s = call.unlock(*items); !s) return s;
    for (const auto& item : *items)
        if (auto s = call.remove(item.get()); !s) return s;
    return {};
}

}  // namespace quorvel
