// The API key in the real keyring of the test session.
#include <gtest/gtest.h>

#include "core/keyring/api_key.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

struct Logged {
    std::string log;
};

class ApiKeyInKeyring : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(delete_api_key(store)); }
    void TearDown() override { (void)delete_api_key(store); }

    ApiKeyLoad load(std::string& log) {
        testing::internal::CaptureStderr();
        ApiKeyLoad result = load_api_key(store);
        log = testing::internal::GetCapturedStderr();
        return result;
    }
    std::optional<SecretError> save(std::string_view key, std::string& log) {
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
        ASSERT_FALSE(save(key, save_log));
        EXPECT_EQ(save_log, "[KEYRING] Attempting to save API key (" + std::to_string(key.size()) +
                                " chars)...\n[KEYRING] Successfully saved API key to keyring\n");
        const ApiKeyLoad loaded = load(load_log);
        ASSERT_TRUE(loaded.key.has_value()) << key;
        EXPECT_EQ(*loaded.key, key);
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
    ASSERT_FALSE(save("first-key", log));
    ASSERT_FALSE(save("second-key", log));
    EXPECT_EQ(load(log).key, "second-key");
    // One delete removes it: there was only one item.
    ASSERT_FALSE(store.remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT));
    auto again = store.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    ASSERT_TRUE(std::holds_alternative<SecretError>(again));
    EXPECT_EQ(std::get<SecretError>(again).kind, SecretErrorKind::NoEntry);
}

TEST_F(ApiKeyInKeyring, MissingDeletedAndUndecodableKeys) {
    std::string log;
    ApiKeyLoad none = load(log);
    EXPECT_FALSE(none.key.has_value());
    EXPECT_FALSE(none.error.has_value());
    EXPECT_EQ(log,
              "[KEYRING] Attempting to load API key...\n[KEYRING] No entry found in keyring\n");
    EXPECT_FALSE(delete_api_key(store)) << "deleting nothing is a success";

    ASSERT_FALSE(save("to-be-deleted", log));
    EXPECT_FALSE(delete_api_key(store));
    EXPECT_FALSE(load(log).key.has_value());

    ASSERT_FALSE(store.write(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, "\xFF\xFE not text"));
    const ApiKeyLoad bad = load(log);
    EXPECT_FALSE(bad.key.has_value());
    ASSERT_TRUE(bad.error.has_value());
    EXPECT_EQ(bad.error->kind, SecretErrorKind::BadEncoding);
    EXPECT_EQ(bad.error->message(), "Data is not UTF-8 encoded");
    EXPECT_EQ(
        log,
        "[KEYRING] Attempting to load API key...\n[KEYRING] Error loading API key: BadEncoding\n");
}

}  // namespace
}  // namespace quorvel
