// The login gate against the session's real keyring, with the real dialog when it is needed.
#include <gtest/gtest.h>

#include "login_support.h"
#include "ui/app/login_gate.h"

namespace quorvel::test {
namespace {

// Fixed log lines expected on stderr, each with its newline, compared as whole text.
const char* const kChecking = "[LOGIN] Checking for stored API key in keyring...\n";
const char* const kAttempt = "[KEYRING] Attempting to load API key...\n";
const char* const kShowing = "[LOGIN] No API key, showing login dialog\n";
const char* const kLoggedIn = "[LOGIN] User is logged in, proceeding...\n";
const char* const kSetting = "[LOGIN] Setting API key from keyring into state\n";

// One run of the gate: what the keyring and the state hold before, what the state holds after,
// whether the dialog appears, and the exact log.
struct GateCase {
    const char* name;
    std::optional<std::string> stored;     ///< bytes in the keyring before the gate runs
    std::optional<std::string> in_state;   ///< key already in the state
    std::optional<std::string> final_key;  ///< key in the state afterwards
    bool dialog;                           ///< the login dialog is shown (and left with Exit)
    std::string log;                       ///< the gate's log lines, whole

    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

// The two lines logged when a key is found, both giving its length n. For example, qv-stored-key
// gives found(13).
std::string found(size_t n) {
    return "[KEYRING] Successfully loaded API key (" + std::to_string(n) +
           " chars)\n[LOGIN] Found API key in keyring (length: " + std::to_string(n) + ")\n";
}

// An empty stored entry still counts as a key, so no dialog appears. A key already in the state is
// kept, and the Setting line is skipped even though the keyring also has one. Bytes that are not
// UTF-8 are reported as an error and lead to the dialog.
const GateCase kGateCases[] = {
    {"StoredKey", "qv-stored-key", std::nullopt, "qv-stored-key", false,
     std::string(kChecking) + kAttempt + found(13) + kSetting + kLoggedIn},
    {"EmptyStoredKeyCounts", "", std::nullopt, "", false,
     std::string(kChecking) + kAttempt + found(0) + kSetting + kLoggedIn},
    {"KeyInStateWins", "qv-from-keyring", "qv-in-state", "qv-in-state", false,
     std::string(kChecking) + kAttempt + found(15) + kLoggedIn},
    {"NothingStored", std::nullopt, std::nullopt, std::nullopt, true,
     std::string(kChecking) + kAttempt + "[KEYRING] No entry found in keyring\n" +
         "[LOGIN] No API key found in keyring\n" + kShowing},
    {"KeyringError", std::string("\xff\xfe not text"), std::nullopt, std::nullopt, true,
     std::string(kChecking) + kAttempt + "[KEYRING] Error loading API key: BadEncoding\n" +
         "[LOGIN] Error loading API key from keyring: Data is not UTF-8 encoded\n" + kShowing},
};

class LoginGate : public KeyringTest, public testing::WithParamInterface<GateCase> {};

TEST_P(LoginGate, LogsInOrderAndShowsTheDialogOnlyWithoutAKey) {
    const GateCase& c = GetParam();
    // nullopt leaves the keyring without an entry, as in the NothingStored case.
    if (c.stored) {
        ASSERT_TRUE(keyring.real.write(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, *c.stored));
    }
    AppState initial;
    initial.api_key = c.in_state;
    SharedState state = make_shared_state(initial);
    // Any dialog the gate shows is left with Exit, so it saves nothing.
    DialogDriver driver([](ui::LoginDialog& dialog) { DialogControls(dialog).exit->click(); });

    // Captures stderr only around the gate call.
    testing::internal::CaptureStderr();
    const bool logged_in = ui::ensure_logged_in(state, {keyring, opener});
    const std::string log = taggedLines(testing::internal::GetCapturedStderr());

    EXPECT_EQ(log, c.log);
    EXPECT_EQ(driver.dialogsSeen(), c.dialog ? 1 : 0);
    // The gate reports success exactly when it did not need the dialog, since a shown dialog is
    // always left with Exit.
    EXPECT_EQ(logged_in, !c.dialog);
    EXPECT_EQ(state->state.api_key, c.final_key);
}

INSTANTIATE_TEST_SUITE_P(Keyring, LoginGate, testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyringTest, GateWithoutKeyPassesOnceTheDialogSavedOne) {
    SharedState state = make_shared_state({});
    // The driver types a key with spaces around it and presses Connect.
    DialogDriver driver([](ui::LoginDialog& dialog) {
        DialogControls controls(dialog);
        QTest::keyClicks(controls.key, " qv-typed-key ");
        controls.connect->click();
    });
    testing::internal::CaptureStderr();
    const bool logged_in = ui::ensure_logged_in(state, {keyring, opener});
    const std::string log = taggedLines(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(logged_in);
    EXPECT_EQ(driver.dialogsSeen(), 1);
    EXPECT_EQ(state->state.api_key, "qv-typed-key");
    EXPECT_EQ(keyring.storedKey(), "qv-typed-key");
    // The save line gives 12 chars, the typed key after its two spaces are trimmed, and it
    // directly follows the line that showed the dialog.
    EXPECT_NE(
        log.find(std::string(kShowing) + "[KEYRING] Attempting to save API key (12 chars)...\n"
                                         "[KEYRING] Successfully saved API key to keyring\n"),
        std::string::npos)
        << log;
    // Only lengths are logged, so the key's text must appear nowhere in the log.
    EXPECT_EQ(log.find("qv-typed-key"), std::string::npos) << "the key never reaches the log";
}

}  // namespace
}  // namespace quorvel::test
