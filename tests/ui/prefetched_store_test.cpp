// The early keyring read of start-up, against the session's real keyring.
#include "ui/app/prefetched_secret_store.h"

#include <gtest/gtest.h>

#include "login_support.h"

namespace quorvel::test {
namespace {

const std::string kService(KEYCHAIN_SERVICE), kAccount(KEYCHAIN_ACCOUNT);

// Collapses a read result into an optional so the expectations compare plain values; any result
// that tests false becomes nullopt.
std::optional<std::string> keyOf(const Result<std::string, SecretError>& result) {
    if (result) return *result;
    return std::nullopt;
}

TEST_F(KeyringTest, EarlyReadAnswersTheFirstReadOnlyAndNeverOutlivesAWrite) {
    ASSERT_TRUE(keyring.real.write(kService, kAccount, "qv-early"));
    {
        ui::PrefetchedSecretStore store(keyring.real, kService, kAccount);
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-early");
        // The keyring changes behind the store after its first read, so the next read shows
        // whether the early value is reused.
        ASSERT_TRUE(keyring.real.write(kService, kAccount, "qv-changed"));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-changed") << "later reads ask again";
    }
    {
        ui::PrefetchedSecretStore store(keyring.real, kService, kAccount);
        // Writing through a fresh store before any read must displace the value fetched at
        // construction.
        ASSERT_TRUE(store.write(kService, kAccount, "qv-written"));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-written");
        // After removal the read must yield nullopt, not the value fetched at construction.
        ASSERT_TRUE(store.remove(kService, kAccount));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), std::nullopt);
    }
}

}  // namespace
}  // namespace quorvel::test
