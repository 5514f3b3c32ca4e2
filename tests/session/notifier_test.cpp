// Notifications reach the session's notification server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/chat/notification.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/glib_handles.h"

namespace quorvel {
namespace {

std::vector<std::string> recorded() {
    std::ifstream log(std::getenv("QUORVEL_NOTIFY_LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

// Whether this session's server lists "body-markup" (ctest runs these tests against both).
bool server_reads_markup() {
    const char* caps = std::getenv("QUORVEL_NOTIFY_CAPS");
    return caps && std::string(caps).find("body-markup") != std::string::npos;
}

TEST(DesktopNotifications, NotifyArrivesWithTitlePreviewAndSound) {
    ASSERT_NE(std::getenv("QUORVEL_NOTIFY_LOG"), nullptr) << "run under scripts/with-session";
    const size_t before = recorded().size();
    DbusNotifier notifier;
    const std::string reply = "She said \"hi\" \xE2\x80\x94 <b>twice</b> & left";
    notifier.notify(std::string(NOTIFICATION_TITLE), truncate_preview(reply));
    notifier.notify("a < b", "second");  // the title is never markup
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && (lines = recorded()).size() < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(lines.size(), before + 2);
    const nlohmann::json n = nlohmann::json::parse(lines[before]);
    EXPECT_EQ(n["app_name"], "Quorvel Desktop");
    EXPECT_EQ(n["summary"], "Quorvel responded");
    // A server that reads markup must show the reply's own characters, not act on them.
    EXPECT_EQ(n["body"], server_reads_markup()
                             ? "She said \"hi\" \xE2\x80\x94 &lt;b&gt;twice&lt;/b&gt; &amp; left"
                             : reply);
    EXPECT_EQ(n["hints"]["sound-name"], "message-new-instant");
    EXPECT_EQ(nlohmann::json::parse(lines[before + 1])["summary"], "a < b");
}

// The test server's stand-in for a user's click on notification `id`.
void click(uint32_t id, const char* action) {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "ai.quorvel.TestNotifications", "Click", g_variant_new("(us)", id, action), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
}

// Runs GLib's default main context (the UI thread's loop in the program) until `done`.
bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(DesktopNotifications, AClickOnAnAnswerLeadsToItsConversation) {
    ASSERT_NE(std::getenv("QUORVEL_NOTIFY_LOG"), nullptr) << "run under scripts/with-session";
    DbusNotifier notifier;
    std::vector<std::string> opened;
    notifier.open_on_click("ai.quorvel.Desktop", [&](const std::string& conversation) {
        opened.push_back(conversation);
    });
    const size_t before = recorded().size();
    notifier.notify_answer("conversation-1", "Quorvel responded", "first");
    notifier.notify("Quorvel responded", "not an answer");
    // Sent from another thread, as turns send them.
    std::thread([&] {
        notifier.notify_answer("conversation-2", "Quorvel responded", "second");
    }).join();
    notifier.notify_answer("conversation-3", "Quorvel responded", "third");
    std::vector<std::string> lines;
    ASSERT_TRUE(run_until([&] { return (lines = recorded()).size() >= before + 4; }));
    const auto answer1 = nlohmann::json::parse(lines[before]);
    const auto plain = nlohmann::json::parse(lines[before + 1]);
    const auto answer2 = nlohmann::json::parse(lines[before + 2]);
    const auto answer3 = nlohmann::json::parse(lines[before + 3]);
    EXPECT_EQ(answer1["actions"], nlohmann::json({"default", "Open"}));
    EXPECT_EQ(answer1["hints"]["desktop-entry"], "ai.quorvel.Desktop");
    EXPECT_TRUE(plain["actions"].empty());
    // The ids come back on this thread's loop; a click before that leads nowhere, so the user's
    // click is repeated until it is heard.
    const auto clickUntilOpened = [&](uint32_t id, size_t count) {
        return run_until([&] {
            click(id, "default");
            for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
            return opened.size() >= count;
        });
    };
    // Once one id is known, the earlier ones are too: the replies come in order.
    ASSERT_TRUE(clickUntilOpened(answer2["id"].get<uint32_t>(), 1));
    click(plain["id"].get<uint32_t>(), "default");    // not an answer: leads nowhere
    click(answer1["id"].get<uint32_t>(), "other");    // not the notification's own action
    click(answer2["id"].get<uint32_t>(), "default");  // taken already: leads nowhere again
    // Signals come in order too: once this click is heard, so were those before it.
    ASSERT_TRUE(clickUntilOpened(answer3["id"].get<uint32_t>(), 2));
    EXPECT_EQ(opened, (std::vector<std::string>{"conversation-2", "conversation-3"}));
    ASSERT_TRUE(clickUntilOpened(answer1["id"].get<uint32_t>(), 3));
    EXPECT_EQ(opened,
              (std::vector<std::string>{"conversation-2", "conversation-3", "conversation-1"}));
}

TEST(DesktopNotifications, PreviewKeepsAtMost100BytesAndWholeCharacters) {
    EXPECT_EQ(truncate_preview(std::string(100, 'a')), std::string(100, 'a'));
    EXPECT_EQ(truncate_preview(std::string(101, 'a')), std::string(97, 'a') + "...");
    EXPECT_EQ(truncate_preview(""), "");
    // A three-byte character across byte 97 is left out whole.
    const std::string text = std::string(96, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
    EXPECT_EQ(truncate_preview(text), std::string(96, 'a') + "...");
}

}  // namespace
}  // namespace quorvel
