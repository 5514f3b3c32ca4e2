// Desktop services that take a call and never answer (no call of ours may hang on them), and
// keyrings that behave unlike GNOME Keyring. Run by ctest, each case on a bus of its own (see
// CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/dbus_notifier.h"
#include "platform/linux/eds_calendar_store.h"
#include "platform/linux/secret_service_store.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A Python service fixture on the session bus, ended with the object. It prints "owned" once it
// owns its name; what it writes to standard error goes to `log`, when given.
class FixtureService {
  public:
    FixtureService(std::vector<std::string> args, const std::string& log = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<char*> argv{const_cast<char*>("python3")};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (!log.empty()) {
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) dup2(fd, STDERR_FILENO);
            }
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c = 0;
        while (line.size() < 16 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        owned_ = line == "owned";
        close(out[0]);
    }
    ~FixtureService() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool owned() const { return owned_; }

  private:
    pid_t pid_ = -1;
    bool owned_ = false;
};

// Owns `name` and never answers a call.
struct SilentService : FixtureService {
    explicit SilentService(const char* name) : FixtureService({QUORVEL_SILENT_BUS_NAME, name}) {}
};

// The calendar registry answers, the calendar factory does not.
TEST(FrozenServices, CalendarFactoryThatNeverAnswers) {
    SilentService factory("org.gnome.evolution.dataserver.Calendar8");
    ASSERT_TRUE(factory.owned());
    // The registry is started by its first caller; on a busy machine that alone can take longer
    // than the store's limit below. Only the factory is meant to be silent here.
    ASSERT_TRUE(EdsCalendarStore(60s).access().ok());
    EdsCalendarStore store(1s);
    ASSERT_TRUE(store.access().ok());

    // Each call gives up at its limit; the bound leaves room for a loaded machine and still
    // tells a limited wait from the factory's 25 s D-Bus default.
    constexpr auto bounded = 10s;
    auto start = Clock::now();
    auto calendars = store.calendars();
    EXPECT_LT(Clock::now() - start, bounded);
    ASSERT_TRUE(calendars.ok()) << calendars.error();
    EXPECT_FALSE(calendars->empty());
    for (const CalendarInfo& c : *calendars) EXPECT_FALSE(c.writable) << c.uid;

    start = Clock::now();
    auto events = store.events(0, 86400);
    EXPECT_LT(Clock::now() - start, bounded);
    EXPECT_TRUE(events.ok() && events->empty());  // calendars that cannot be opened show nothing

    start = Clock::now();
    const Status saved = store.save({"Dentist", "", "", 0, 3600}, "system-calendar");
    EXPECT_LT(Clock::now() - start, bounded);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "the calendar service did not answer within 1000 ms");
}

// The first notification asks the server's capabilities once, briefly; later ones do not ask.
TEST(FrozenServices, NotificationServerThatNeverAnswers) {
    SilentService server("org.freedesktop.Notifications");
    ASSERT_TRUE(server.owned());
    // Asking once costs one limit (2 s), asking each time five (10 s); the bound between them
    // leaves room for a loaded machine.
    DbusNotifier notifier(2s);
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) notifier.notify("Quorvel responded", "a < b");
    EXPECT_LT(Clock::now() - start, 6s);
}

// Each keyring call gives up at its time limit and says so; none passes for "no key stored".
TEST(FrozenServices, KeyringThatNeverAnswers) {
    SilentService keyring("org.freedesktop.secrets");
    ASSERT_TRUE(keyring.owned());
    SecretServiceStore store(400ms);
    const auto gives_up_in_time = [](auto call) {
        const auto start = Clock::now();
        const auto result = call();
        EXPECT_LT(Clock::now() - start, 10s);  // never the 25 s of a plain D-Bus call
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SecretErrorKind::NoStorageAccess);
        EXPECT_EQ(result.error().detail, "the secret service did not answer within 400 ms");
    };
    gives_up_in_time([&] { return store.read("quorvel-desktop", "api_key"); });
    gives_up_in_time([&] { return store.write("quorvel-desktop", "api_key", "k"); });
    gives_up_in_time([&] { return store.remove("quorvel-desktop", "api_key"); });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A keyring that offers no encryption in transit (the protocol allows it): the store falls back
// to a plain session, and the secret still goes in and comes back whole.
TEST(OtherKeyrings, OnlyPlainSessionsStillKeepTheSecret) {
    const std::string log = testing::TempDir() + "plain_keyring.log";
    FixtureService keyring({QUORVEL_PLAIN_SECRET_SERVICE}, log);
    ASSERT_TRUE(keyring.owned());
    SecretServiceStore store(2s);
    EXPECT_EQ(store.read("quorvel-desktop", "api_key").error().kind, SecretErrorKind::NoEntry);
    const std::string secret("qv-\xC3\xA9-\0-key", 11);  // any bytes
    ASSERT_TRUE(store.write("quorvel-desktop", "api_key", secret));
    auto back = store.read("quorvel-desktop", "api_key");
    ASSERT_TRUE(back) << back.error().diagnostic();
    EXPECT_EQ(*back, secret);
    ASSERT_TRUE(store.remove("quorvel-desktop", "api_key"));
    EXPECT_EQ(store.read("quorvel-desktop", "api_key").error().kind, SecretErrorKind::NoEntry);
    const std::string calls = read_file(log);
    EXPECT_NE(calls.find("OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7\nOpenSession plain\n"),
              std::string::npos)
        << calls;
}

// A keyring that has the user confirm each new item: the store shows the prompt and waits for
// the user's answer however long it takes, and only the keyring's own answer counts: a forged
// "Completed" from another client on the bus does not turn a refusal into a save.
TEST(OtherKeyrings, AConfirmationPromptWaitsForTheUsersOwnAnswer) {
    const struct {
        const char* answer;
        bool saved;
        const char* calls;
    } cases[] = {
        {"confirm", true, "CreateItem\nPrompt\n"},
        {"late", true, "CreateItem\nPrompt\n"},  // answered long after the store's 600 ms
        {"dismiss", false, "CreateItem\nPrompt\n"},
        {"forged", false, "CreateItem\nPrompt\nForged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string log = testing::TempDir() + "prompting_keyring.log";
        FixtureService keyring({QUORVEL_PLAIN_SECRET_SERVICE, std::string("--prompt=") + c.answer},
                               log);
        ASSERT_TRUE(keyring.owned());
        SecretServiceStore store(600ms);
        auto saved = store.write("quorvel-desktop", "api_key", "k");
        EXPECT_EQ(saved.ok(), c.saved) << (saved ? "" : saved.error().diagnostic());
        if (!saved) {
            EXPECT_EQ(saved.error().kind, SecretErrorKind::NoStorageAccess);
            // The keyring's own answer; had the forged one been taken, the store's check that
            // the keyring kept the secret says so instead.
            EXPECT_EQ(saved.error().detail, "the request was turned down at the keyring's prompt");
        }
        auto read = store.read("quorvel-desktop", "api_key");
        if (c.saved) {
            EXPECT_TRUE(read && *read == "k");
        } else {
            EXPECT_EQ(read.error().kind, SecretErrorKind::NoEntry);
        }
        EXPECT_NE(read_file(log).find(c.calls), std::string::npos) << read_file(log);
    }
}

}  // namespace
}  // namespace quorvel
