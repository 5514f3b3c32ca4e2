// The private session of scripts/with-session answers: keyring, calendar store, notifications.
#include <gtest/gtest.h>
#include <libedataserver/libedataserver.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/run_program.h"

namespace quorvel {
namespace {

// An unset variable and an empty one both come back as "".
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class SessionServices : public testing::Test {
  protected:
    // A failed ASSERT in SetUp skips the test body. Without the private session, each test stops
    // here instead of touching the user's own keyring or calendar.
    void SetUp() override {
        ASSERT_FALSE(env("QUORVEL_NOTIFY_LOG").empty())
            << "run these tests under scripts/with-session";
        ASSERT_FALSE(env("DBUS_SESSION_BUS_ADDRESS").empty());
    }
};

// Stores "pa ss\n" under the attributes service=qt-check and account=a, then looks it up by the
// same attributes. The lookup must print the stored bytes exactly, space and trailing newline
// included.
TEST_F(SessionServices, KeyringStoresAndReturnsASecret) {
    // secret-tool reads the secret from standard input; feed it through a shell.
    auto stored = test::run_program(
        "/bin/sh",
        {"sh", "-c", "printf 'pa ss\\n' | secret-tool store --label=t service qt-check account a"});
    // The status is -1 when the shell did not exit normally, so a crash fails here too.
    ASSERT_EQ(stored.status, 0) << stored.err;
    auto looked_up = test::run_program(
        "/usr/bin/secret-tool", {"secret-tool", "lookup", "service", "qt-check", "account", "a"});
    EXPECT_EQ(looked_up.status, 0) << looked_up.err;
    EXPECT_EQ(looked_up.out, "pa ss\n");
}

TEST_F(SessionServices, CalendarRegistryListsPersonal) {
    GError* error = nullptr;
    // g_object_unref is the deleter, so the registry is released on every way out, failed
    // assertions included.
    std::unique_ptr<ESourceRegistry, decltype(&g_object_unref)> registry(
        e_source_registry_new_sync(nullptr, &error), g_object_unref);
    // The message is read only when the call set an error; otherwise the text "no registry" is
    // shown.
    ASSERT_TRUE(registry) << (error ? error->message : "no registry");
    // The list owns a reference to each source; g_list_free_full below drops them all.
    GList* sources = e_source_registry_list_sources(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
    bool personal = false;
    for (GList* l = sources; l; l = l->next) {
        auto* source = E_SOURCE(l->data);
        // Both the display name and the uid must match on the same source.
        if (std::string(e_source_get_display_name(source)) == "Personal" &&
            std::string(e_source_get_uid(source)) == "system-calendar")
            personal = true;
    }
    g_list_free_full(sources, g_object_unref);
    EXPECT_TRUE(personal);
}

// Sends Notify with app name "probe", replace id 0, an empty icon, summary, body, no actions, a
// sound-name hint and timeout -1, using gdbus's text form of each argument.
TEST_F(SessionServices, NotificationServerRecordsNotify) {
    auto sent = test::run_program(
        "/usr/bin/gdbus",
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
         "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify",
         "probe", "0", "", "Probe summary", "Probe body", "[]",
         "{'sound-name': <'message-new-instant'>}", "int32 -1"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    // Keeps only the last line of the log, so the checks apply to the newest record the server
    // wrote.
    std::ifstream log(env("QUORVEL_NOTIFY_LOG"));
    std::string line, last;
    while (std::getline(log, line)) last = line;
    // Looks for the fields as they appear in the log's JSON text: a quoted key, a colon, a space
    // and a quoted value.
    EXPECT_NE(last.find("\"summary\": \"Probe summary\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"sound-name\": \"message-new-instant\""), std::string::npos) << last;
}

}  // namespace
}  // namespace quorvel
