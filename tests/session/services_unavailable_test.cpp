// The desktop services when they cannot serve: run by ctest in a session whose keyring is
// locked (QUORVEL_KEYRING_CASE=locked), on a bus where no service can be started (no-service),
// and with no session bus at all (no-bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>

#include "core/keyring/api_key.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/eds_calendar_store.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::string scenario() {
    const char* v = std::getenv("QUORVEL_KEYRING_CASE");
    return v ? v : "";
}

// Locks every collection of the session's keyring.
void lock_keyring() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    ASSERT_NE(collections, nullptr);
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0)
        << (error ? error->message : "");
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
}

bool item_still_stored() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("quorvel-desktop"));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("api_key"));
    GList* items =
        secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &error);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return found;
}

TEST(UnavailableKeyring, EveryCallFailsQuicklyWithTheRightKind) {
    const std::string which = scenario();
    ASSERT_TRUE(which == "locked" || which == "no-service" || which == "no-bus")
        << "run through ctest";
    SecretServiceStore store(5s);
    if (which == "locked") {
        ASSERT_TRUE(save_api_key(store, "secret-before-locking"));
        lock_keyring();
    }
    if (which == "no-bus") unsetenv("DBUS_SESSION_BUS_ADDRESS");

    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    const ApiKeyLoad loaded = load_api_key(store);
    const auto saved = save_api_key(store, "new-secret-value");
    const auto deleted = delete_api_key(store);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // A locked keyring must never pass for "no key stored".
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, SecretErrorKind::NoStorageAccess) << loaded.error().detail;
    EXPECT_EQ(loaded.error().message().rfind("Couldn't access platform secure storage: ", 0), 0u);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SecretErrorKind::NoStorageAccess) << saved.error().detail;
    ASSERT_FALSE(deleted) << "a delete that did nothing must not report success";
    EXPECT_EQ(deleted.error().kind, SecretErrorKind::NoStorageAccess);
    if (which == "locked") {
        EXPECT_TRUE(item_still_stored());
    }
    EXPECT_NE(log.find("[KEYRING] Error loading API key: NoStorageAccess("), std::string::npos)
        << log;
    EXPECT_NE(log.find("[KEYRING] Failed to save API key: NoStorageAccess("), std::string::npos)
        << log;
    EXPECT_EQ(log.find("new-secret-value"), std::string::npos);
    EXPECT_EQ(log.find("No entry found"), std::string::npos);
}

TEST(UnavailableServices, CalendarStoreSaysWhyQuickly) {
    const std::string which = scenario();
    ASSERT_FALSE(which.empty()) << "run through ctest";
    if (which == "locked") {  // that session has a calendar service: the store finds it
        EXPECT_TRUE(EdsCalendarStore().access().ok());
        return;
    }
    if (which == "no-bus") unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EdsCalendarStore store(2s);
    const auto start = std::chrono::steady_clock::now();
    const Status access = store.access();
    ASSERT_FALSE(access.ok());
    EXPECT_EQ(access.error().rfind("The calendar service is not available: ", 0), 0u)
        << access.error();
    EXPECT_FALSE(store.calendars().ok());
    EXPECT_FALSE(store.default_calendar().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(UnavailableServices, NotifierNeitherBlocksNorFails) {
    const std::string which = scenario();
    ASSERT_FALSE(which.empty()) << "run through ctest";
    if (which == "no-bus") unsetenv("DBUS_SESSION_BUS_ADDRESS");
    DbusNotifier notifier;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) notifier.notify("Quorvel responded", "preview \xff text");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quorvel
