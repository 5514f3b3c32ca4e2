// The early keyring read of start-up, against the session's real keyring.
#include "ui/app/prefetched_secret_store.h"

#include <gtest/gtest.h>

#include "login_support.h"

namespace quorvel::test {
namespace {

const std::string kService(KEYCHAIN_SERVICE), kAccount(KEYCHAIN_ACCOUNT);

std::optional<std::string> keyOf(const SecretResult<std::string>& result) {
    if (auto* key = std::get_if<std::string>(&result)) return *key;
    return std::nullopt;
}

TEST_F(KeyringTest, EarlyReadAnswersTheFirstReadOnlyAndNeverOutlivesAWrite) {
    ASSERT_FALSE(keyring.real.write(kService, kAccount, "qv-early"));
    {
        ui::PrefetchedSecretStore store(keyring.real, kService, kAccount);
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-early");
        ASSERT_FALSE(keyring.real.write(kService, kAccount, "qv-changed"));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-changed") << "later reads ask again";
    }
    {
        ui::PrefetchedSecretStore store(keyring.real, kService, kAccount);
        ASSERT_FALSE(store.write(kService, kAccount, "qv-written"));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), "qv-written");
        ASSERT_FALSE(store.remove(kService, kAccount));
        EXPECT_EQ(keyOf(store.read(kService, kAccount)), std::nullopt);
    }
}

}  // namespace
}  // namespace quorvel::test
