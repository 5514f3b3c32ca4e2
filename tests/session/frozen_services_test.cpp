// Desktop services that take a call and never answer: no call of ours may hang on them. Run by
// ctest, each case on a bus of its own (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/linux/dbus_notifier.h"
#include "platform/linux/eds_calendar_store.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process owning `name` on the session bus that never answers; ended with the object.
class SilentService {
  public:
    explicit SilentService(const char* name) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            execl("/usr/bin/python3", "python3", QUORVEL_SILENT_BUS_NAME, name, nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c = 0;
        while (line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        owned_ = line == "owned";
        close(out[0]);
    }
    ~SilentService() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool owned() const { return owned_; }

  private:
    pid_t pid_ = -1;
    bool owned_ = false;
};

// The calendar registry answers, the calendar factory does not.
TEST(FrozenServices, CalendarFactoryThatNeverAnswers) {
    SilentService factory("org.gnome.evolution.dataserver.Calendar8");
    ASSERT_TRUE(factory.owned());
    EdsCalendarStore store(1s);
    ASSERT_TRUE(store.access().ok());

    auto start = Clock::now();
    auto calendars = store.calendars();
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_TRUE(calendars.ok()) << calendars.error();
    EXPECT_FALSE(calendars->empty());
    for (const CalendarInfo& c : *calendars) EXPECT_FALSE(c.writable) << c.uid;

    start = Clock::now();
    auto events = store.events(0, 86400);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(events.ok() && events->empty());  // calendars that cannot be opened show nothing

    start = Clock::now();
    const Status saved = store.save({"Dentist", "", "", 0, 3600}, "system-calendar");
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "the calendar service did not answer within 1000 ms");
}

// The first notification asks the server's capabilities once, briefly; later ones do not ask.
TEST(FrozenServices, NotificationServerThatNeverAnswers) {
    SilentService server("org.freedesktop.Notifications");
    ASSERT_TRUE(server.owned());
    DbusNotifier notifier(300ms);
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) notifier.notify("Quorvel responded", "a < b");
    EXPECT_LT(Clock::now() - start, 1s);
}

// Each keyring call gives up at its time limit and says so; none passes for "no key stored".
TEST(FrozenServices, KeyringThatNeverAnswers) {
    SilentService keyring("org.freedesktop.secrets");
    ASSERT_TRUE(keyring.owned());
    SecretServiceStore store(400ms);
    const auto gives_up_in_time = [](auto call) {
        const auto start = Clock::now();
        const auto result = call();
        EXPECT_LT(Clock::now() - start, 1500ms);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SecretErrorKind::NoStorageAccess);
        EXPECT_EQ(result.error().detail, "the secret service did not answer within 400 ms");
    };
    gives_up_in_time([&] { return store.read("quorvel-desktop", "api_key"); });
    gives_up_in_time([&] { return store.write("quorvel-desktop", "api_key", "k"); });
    gives_up_in_time([&] { return store.remove("quorvel-desktop", "api_key"); });
}

}  // namespace
}  // namespace quorvel
