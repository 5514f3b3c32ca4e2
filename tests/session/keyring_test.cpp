// The API key in the real keyring of the test session.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <algorithm>

#include "core/keyring/api_key.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

struct Logged {
    std::string log;
};

class ApiKeyInKeyring : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(delete_api_key(store)); }
    void TearDown() override { (void)delete_api_key(store); }

    ApiKeyLoad load(std::string& log) {
        testing::internal::CaptureStderr();
        ApiKeyLoad result = load_api_key(store);
        log = testing::internal::GetCapturedStderr();
        return result;
    }
    StatusOf<SecretError> save(std::string_view key, std::string& log) {
        testing::internal::CaptureStderr();
        auto result = save_api_key(store, key);
        log = testing::internal::GetCapturedStderr();
        return result;
    }

    SecretServiceStore store;
};

TEST_F(ApiKeyInKeyring, RoundTripsKeepEveryByteAndNeverLogTheKey) {
    const std::string long_key = "qv-" + std::string(161, 'k');  // 164 bytes
    for (const std::string& key :
         {long_key, std::string(), std::string("cl\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x94\x91")}) {
        std::string save_log, load_log;
        ASSERT_TRUE(save(key, save_log));
        EXPECT_EQ(save_log, "[KEYRING] Attempting to save API key (" + std::to_string(key.size()) +
                                " chars)...\n[KEYRING] Successfully saved API key to keyring\n");
        const ApiKeyLoad loaded = load(load_log);
        ASSERT_TRUE(loaded && loaded->has_value()) << key;
        EXPECT_EQ(**loaded, key);
        EXPECT_EQ(
            load_log,
            "[KEYRING] Attempting to load API key...\n[KEYRING] Successfully loaded API key (" +
                std::to_string(key.size()) + " chars)\n");
        if (!key.empty()) {
            EXPECT_EQ(save_log.find(key), std::string::npos);
            EXPECT_EQ(load_log.find(key), std::string::npos);
        }
    }
}

TEST_F(ApiKeyInKeyring, SavingTwiceKeepsOneItemWithTheSecondKey) {
    std::string log;
    ASSERT_TRUE(save("first-key", log));
    ASSERT_TRUE(save("second-key", log));
    EXPECT_EQ(*load(log), "second-key");
    // One delete removes it: there was only one item.
    ASSERT_TRUE(store.remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT));
    auto again = store.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, SecretErrorKind::NoEntry);
}

TEST_F(ApiKeyInKeyring, MissingDeletedAndUndecodableKeys) {
    std::string log;
    ApiKeyLoad none = load(log);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(log,
              "[KEYRING] Attempting to load API key...\n[KEYRING] No entry found in keyring\n");
    EXPECT_TRUE(delete_api_key(store)) << "deleting nothing is a success";

    ASSERT_TRUE(save("to-be-deleted", log));
    EXPECT_TRUE(delete_api_key(store));
    EXPECT_FALSE(load(log)->has_value());

    ASSERT_TRUE(store.write(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, "\xFF\xFE not text"));
    const ApiKeyLoad bad = load(log);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, SecretErrorKind::BadEncoding);
    EXPECT_EQ(bad.error().message(), "Data is not UTF-8 encoded");
    EXPECT_EQ(
        log,
        "[KEYRING] Attempting to load API key...\n[KEYRING] Error loading API key: BadEncoding\n");
}

TEST_F(ApiKeyInKeyring, TwoMatchingItemsAreAmbiguousAndNamed) {
    std::string log;
    ASSERT_TRUE(save("first-key", log));
    // A second item with the same attributes, as another program could leave.
    GErrorHolder error;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, error.out()));
    ASSERT_TRUE(service) << error.message();
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    ASSERT_TRUE(collection) << error.message();
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("quorvel-desktop"));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("api_key"));
    SecretValue* value = secret_value_new("second-key", -1, "text/plain");
    GObjectPtr<SecretItem> second(secret_item_create_sync(collection.get(), nullptr, attrs,
                                                          "second", value, SECRET_ITEM_CREATE_NONE,
                                                          nullptr, error.out()));
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    ASSERT_TRUE(second) << error.message();
    const std::string second_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(second.get()));

    const ApiKeyLoad loaded = load(log);
    ASSERT_FALSE(loaded);
    const SecretError& e = loaded.error();
    ASSERT_EQ(e.kind, SecretErrorKind::Ambiguous);
    ASSERT_EQ(e.matches.size(), 2u);
    EXPECT_NE(std::find(e.matches.begin(), e.matches.end(), second_path), e.matches.end());
    EXPECT_EQ(e.message(), "Entry is matched by 2 credentials: [\"" + e.matches[0] + "\", \"" +
                               e.matches[1] + "\"]");
    EXPECT_NE(log.find("[KEYRING] Error loading API key: Ambiguous([\"" + e.matches[0]),
              std::string::npos)
        << log;
    // Deleting removes every matching item.
    EXPECT_TRUE(delete_api_key(store));
    EXPECT_FALSE(load(log)->has_value());
}

// Items stored through libsecret's password functions, as another program (or an older version
// of this one) stores them, are read and replaced, and those functions read what the store
// writes.
TEST_F(ApiKeyInKeyring, ItemsOfTheReferenceClientAreReadAndReplaced) {
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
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
    GErrorHolder error;
    ASSERT_TRUE(secret_password_store_sync(
        &schema, SECRET_COLLECTION_DEFAULT, "Quorvel Desktop API key", "stored-by-libsecret",
        nullptr, error.out(), "service", "quorvel-desktop", "account", "api_key", nullptr))
        << error.message();
    std::string log;
    EXPECT_EQ(*load(log), "stored-by-libsecret");

    ASSERT_TRUE(save("stored-by-us", log));
    gchar* seen = secret_password_lookup_sync(&schema, nullptr, error.out(), "service",
                                              "quorvel-desktop", "account", "api_key", nullptr);
    ASSERT_NE(seen, nullptr) << error.message();
    EXPECT_STREQ(seen, "stored-by-us");
    secret_password_free(seen);
    // Replaced, not added beside: one delete leaves nothing.
    ASSERT_TRUE(store.remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT));
    EXPECT_EQ(store.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT).error().kind,
              SecretErrorKind::NoEntry);
}

TEST_F(ApiKeyInKeyring, NamesTheStoreCannotKeepAreInvalid) {
    auto r = store.read(std::string_view("quorvel\0desktop", 15), "api_key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretErrorKind::Invalid);
    EXPECT_EQ(r.error().message(), "Attribute service is invalid: contains a NUL character");
    auto w = store.write("quorvel-desktop", "api\xFFkey", "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "Attribute account is invalid: is not UTF-8 text");
}

}  // namespace
}  // namespace quorvel
