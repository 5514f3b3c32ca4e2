#include "platform/linux/secret_service_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// Owns a GError and turns it into text.
class GErrorHolder {
  public:
    ~GErrorHolder() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    std::string message() const { return error_ ? error_->message : "unknown error"; }

  private:
    GError* error_ = nullptr;
};

// Cancels the calls of one operation once the time limit passes.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; }))
                g_cancellable_cancel(cancellable_.get());
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watchdog_.join();
    }
    GCancellable* get() const { return cancellable_.get(); }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

  private:
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watchdog_;
};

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

std::unique_ptr<GHashTable, HashTableUnref> attributes(std::string_view service,
                                                       std::string_view account) {
    std::unique_ptr<GHashTable, HashTableUnref> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"),
                        g_strndup(service.data(), service.size()));
    g_hash_table_insert(table.get(), g_strdup("account"),
                        g_strndup(account.data(), account.size()));
    return table;
}

SecretError timeout_error(std::chrono::milliseconds limit) {
    return {SecretErrorKind::NoStorageAccess,
            fmt::format("the secret service did not answer within {} ms", limit.count())};
}

SecretError failure(const GErrorHolder& error, const Deadline& deadline,
                    std::chrono::milliseconds limit) {
    if (deadline.expired()) return timeout_error(limit);
    if (error.get() && error.get()->domain == SECRET_ERROR &&
        error.get()->code == SECRET_ERROR_IS_LOCKED)
        return {SecretErrorKind::NoStorageAccess, error.message()};
    return {SecretErrorKind::PlatformFailure, error.message()};
}

// The service connection, or why there is none.
SecretResult<GObjectPtr<SecretService>> connect(const Deadline& deadline,
                                                std::chrono::milliseconds limit) {
    GErrorHolder error;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), error.out());
    if (!service) {
        if (deadline.expired()) return timeout_error(limit);
        return SecretError{SecretErrorKind::NoStorageAccess, error.message()};
    }
    return GObjectPtr<SecretService>(service);
}

// Every stored item with these attributes, locked ones included.
SecretResult<std::unique_ptr<GList, ItemListFree>> find_items(SecretService* service,
                                                              GHashTable* attrs,
                                                              const Deadline& deadline,
                                                              std::chrono::milliseconds limit) {
    GErrorHolder error;
    GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL,
                                              deadline.get(), error.out());
    if (error) return failure(error, deadline, limit);
    return std::unique_ptr<GList, ItemListFree>(items);
}

std::optional<SecretError> locked_error(GList* items) {
    for (GList* l = items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return SecretError{SecretErrorKind::NoStorageAccess,
                               "the keyring holding the secret is locked"};
    return std::nullopt;
}

// The service and every stored item with these attributes, none of them locked.
struct Lookup {
    GObjectPtr<SecretService> service;
    std::unique_ptr<GList, ItemListFree> items;
};

SecretResult<Lookup> look_up(std::string_view service_name, std::string_view account,
                             const Deadline& deadline, std::chrono::milliseconds limit) {
    auto service = connect(deadline, limit);
    if (auto* e = std::get_if<SecretError>(&service)) return *e;
    auto attrs = attributes(service_name, account);
    auto found = find_items(std::get<0>(service).get(), attrs.get(), deadline, limit);
    if (auto* e = std::get_if<SecretError>(&found)) return *e;
    if (auto e = locked_error(std::get<0>(found).get())) return *e;
    return Lookup{std::move(std::get<0>(service)), std::move(std::get<0>(found))};
}

}  // namespace

SecretResult<std::string> SecretServiceStore::read(std::string_view service_name,
                                                   std::string_view account) {
    Deadline deadline(timeout_);
    auto found = look_up(service_name, account, deadline, timeout_);
    if (auto* e = std::get_if<SecretError>(&found)) return *e;
    GList* items = std::get<0>(found).items.get();
    if (!items) return SecretError{SecretErrorKind::NoEntry, ""};
    if (const guint n = g_list_length(items); n > 1)
        return SecretError{SecretErrorKind::Ambiguous, fmt::format("{}", n)};

    auto* item = SECRET_ITEM(items->data);
    GErrorHolder error;
    if (!secret_item_load_secret_sync(item, deadline.get(), error.out()))
        return failure(error, deadline, timeout_);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return SecretError{SecretErrorKind::PlatformFailure, "the secret could not be read"};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

std::optional<SecretError> SecretServiceStore::write(std::string_view service_name,
                                                     std::string_view account,
                                                     std::string_view secret) {
    Deadline deadline(timeout_);
    // A locked item or collection would make the service ask for a password, which may never
    // come: say so instead.
    auto found = look_up(service_name, account, deadline, timeout_);
    if (auto* e = std::get_if<SecretError>(&found)) return *e;
    SecretService* svc = std::get<0>(found).service.get();
    auto attrs = attributes(service_name, account);
    {
        GErrorHolder error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), error.out()));
        if (error) return failure(error, deadline, timeout_);
        if (!collection)
            return SecretError{SecretErrorKind::NoStorageAccess, "there is no default keyring"};
        if (secret_collection_get_locked(collection.get()))
            return SecretError{SecretErrorKind::NoStorageAccess, "the default keyring is locked"};
    }
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorHolder error;
    if (!secret_service_store_sync(svc, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                   "Quorvel Desktop API key", value.get(), deadline.get(),
                                   error.out()))
        return failure(error, deadline, timeout_);
    return std::nullopt;
}

std::optional<SecretError> SecretServiceStore::remove(std::string_view service_name,
                                                      std::string_view account) {
    Deadline deadline(timeout_);
    auto found = look_up(service_name, account, deadline, timeout_);
    if (auto* e = std::get_if<SecretError>(&found)) return *e;
    GList* items = std::get<0>(found).items.get();
    if (!items) return SecretError{SecretErrorKind::NoEntry, ""};
    for (GList* l = items; l; l = l->next) {
        GErrorHolder error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.get(), error.out()))
            return failure(error, deadline, timeout_);
    }
    return std::nullopt;
}

}  // namespace quorvel
