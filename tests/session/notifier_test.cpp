// Notifications reach the session's notification server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/chat/notification.h"
#include "platform/linux/dbus_notifier.h"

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
