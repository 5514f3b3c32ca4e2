// The desktop services when they cannot serve: run by ctest on a bus where no service can be
// started (QUORVEL_KEYRING_CASE=no-service) and with no session bus at all (no-bus). A locked
// keyring is the business of keyring_prompt_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/keyring/api_key.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/eds_calendar_store.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// An unset QUORVEL_KEYRING_CASE gives "", which every test here refuses.
std::string scenario() {
    const char* v = std::getenv("QUORVEL_KEYRING_CASE");
    return v ? v : "";
}

// Load, save and delete each run against a keyring that cannot be reached. Each must fail as
// NoStorageAccess, and together they must finish well inside the store's time limit.
TEST(UnavailableKeyring, EveryCallFailsQuicklyWithTheRightKind) {
    const std::string which = scenario();
    ASSERT_TRUE(which == "no-service" || which == "no-bus") << "run through ctest";
    // The store is built before the bus address is removed in the no-bus case.
    SecretServiceStore store(20s);
    if (which == "no-bus") unsetenv("DBUS_SESSION_BUS_ADDRESS");

    // Times all three calls together. The 10 s bound is half the store's 20 s limit, so passing
    // shows the failures came without waiting for the limit.
    const auto start = std::chrono::steady_clock::now();
    // Captures standard error so the log lines written by the three calls can be checked below.
    testing::internal::CaptureStderr();
    const ApiKeyLoad loaded = load_api_key(store);
    const auto saved = save_api_key(store, "new-secret-value");
    const auto deleted = delete_api_key(store);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the time limit

    // An unreachable keyring must never pass for "no key stored".
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, SecretErrorKind::NoStorageAccess) << loaded.error().detail;
    // rfind with position 0 returning 0 is a starts-with check.
    EXPECT_EQ(loaded.error().message().rfind("Couldn't access platform secure storage: ", 0), 0u);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SecretErrorKind::NoStorageAccess) << saved.error().detail;
    // The delete must report failure even though there was nothing it could remove.
    ASSERT_FALSE(deleted) << "a delete that did nothing must not report success";
    EXPECT_EQ(deleted.error().kind, SecretErrorKind::NoStorageAccess);
    EXPECT_NE(log.find("[KEYRING] Error loading API key: NoStorageAccess("), std::string::npos)
        << log;
    EXPECT_NE(log.find("[KEYRING] Failed to save API key: NoStorageAccess("), std::string::npos)
        << log;
    // Neither the secret value nor a "No entry found" line may appear in the captured log.
    EXPECT_EQ(log.find("new-secret-value"), std::string::npos);
    EXPECT_EQ(log.find("No entry found"), std::string::npos);
}

TEST(UnavailableServices, CalendarStoreSaysWhyQuickly) {
    const std::string which = scenario();
    // Runs in either scenario; only an empty one is refused.
    ASSERT_FALSE(which.empty()) << "run through ctest";
    if (which == "no-bus") unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unlike the keyring test, the calendar store is created after the bus address has been
    // removed.
    EdsCalendarStore store(20s);
    const auto start = std::chrono::steady_clock::now();
    const Status access = store.access();
    ASSERT_FALSE(access.ok());
    EXPECT_EQ(access.error().rfind("The calendar service is not available: ", 0), 0u)
        << access.error();
    // After access() fails, listing calendars fails too and there is no default calendar.
    EXPECT_FALSE(store.calendars().ok());
    EXPECT_FALSE(store.default_calendar().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the time limit
}

// Nothing is checked but time: three notifications, one with the invalid byte 0xff in the body,
// must return within 5 s without crashing.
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
