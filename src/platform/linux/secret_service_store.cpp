#include "platform/linux/secret_service_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "platform/linux/glib_handles.h"

namespace quorvel {
namespace {

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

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

SecretError timeout_error(const Deadline& deadline) {
    return {
        SecretErrorKind::NoStorageAccess,
        fmt::format("the secret service did not answer within {} ms", deadline.limit().count())};
}

SecretError failure(const GErrorHolder& error, const Deadline& deadline) {
    if (deadline.expired()) return timeout_error(deadline);
    if (error.get() && error.get()->domain == SECRET_ERROR &&
        error.get()->code == SECRET_ERROR_IS_LOCKED)
        return {SecretErrorKind::NoStorageAccess, error.message()};
    return {SecretErrorKind::PlatformFailure, error.message()};
}

// An attribute the service could not keep as it is.
StatusOf<SecretError> check_attribute(const char* name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return SecretError::invalid(name, "contains a NUL character");
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        return SecretError::invalid(name, "is not UTF-8 text");
    return {};
}

// The service connection, or why there is none.
Result<GObjectPtr<SecretService>, SecretError> connect(const Deadline& deadline) {
    GErrorHolder error;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), error.out());
    if (!service) {
        if (deadline.expired()) return timeout_error(deadline);
        return SecretError{SecretErrorKind::NoStorageAccess, error.message()};
    }
    return GObjectPtr<SecretService>(service);
}

// Every stored item with these attributes, locked ones included.
Result<ItemList, SecretError> find_items(SecretService* service, GHashTable* attrs,
                                         const Deadline& deadline) {
    GErrorHolder error;
    GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_ALL,
                                              deadline.get(), error.out());
    if (error) return failure(error, deadline);
    return ItemList(items);
}

StatusOf<SecretError> check_unlocked(GList* items) {
    for (GList* l = items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return SecretError{SecretErrorKind::NoStorageAccess,
                               "the keyring holding the secret is locked"};
    return {};
}

// The service and every stored item with these attributes, none of them locked.
struct Lookup {
    GObjectPtr<SecretService> service;
    ItemList items;
};

Result<Lookup, SecretError> look_up(std::string_view service_name, std::string_view account,
                                    const Deadline& deadline) {
    if (auto s = check_attribute("service", service_name); !s) return s;
    if (auto s = check_attribute("account", account); !s) return s;
    auto service = connect(deadline);
    if (!service) return service;
    auto attrs = attributes(service_name, account);
    auto found = find_items(service->get(), attrs.get(), deadline);
    if (!found) return found;
    if (auto s = check_unlocked(found->get()); !s) return s;
    return Lookup{std::move(*service), std::move(*found)};
}

// The names of several matching items, for the Ambiguous error.
std::vector<std::string> item_paths(GList* items) {
    std::vector<std::string> paths;
    for (GList* l = items; l; l = l->next)
        paths.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)));
    return paths;
}

}  // namespace

Result<std::string, SecretError> SecretServiceStore::read(std::string_view service_name,
                                                          std::string_view account) {
    Deadline deadline(timeout_);
    auto found = look_up(service_name, account, deadline);
    if (!found) return found;
    GList* items = found->items.get();
    if (!items) return SecretError{SecretErrorKind::NoEntry};
    if (items->next) return SecretError::ambiguous(item_paths(items));

    auto* item = SECRET_ITEM(items->data);
    GErrorHolder error;
    if (!secret_item_load_secret_sync(item, deadline.get(), error.out()))
        return failure(error, deadline);
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return SecretError{SecretErrorKind::PlatformFailure, "the secret could not be read"};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

StatusOf<SecretError> SecretServiceStore::write(std::string_view service_name,
                                                std::string_view account, std::string_view secret) {
    Deadline deadline(timeout_);
    // A locked item or collection would make the service ask for a password, which may never
    // come: say so instead.
    auto found = look_up(service_name, account, deadline);
    if (!found) return found;
    SecretService* svc = found->service.get();
    auto attrs = attributes(service_name, account);
    {
        GErrorHolder error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), error.out()));
        if (error) return failure(error, deadline);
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
        return failure(error, deadline);
    return {};
}

StatusOf<SecretError> SecretServiceStore::remove(std::string_view service_name,
                                                 std::string_view account) {
    Deadline deadline(timeout_);
    auto found = look_up(service_name, account, deadline);
    if (!found) return found;
    GList* items = found->items.get();
    if (!items) return SecretError{SecretErrorKind::NoEntry};
    for (GList* l = items; l; l = l->next) {
        GErrorHolder error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.get(), error.out()))
            return failure(error, deadline);
    }
    return {};
}

}  // namespace quorvel
