// Two real starts of the program for one user: the second brings the first forward (or, where a
// session bus is missing, only finds it) and leaves with status 0 before it reads or writes any
// file; a first start killed outright never blocks the next one.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/keyring/api_key.h"
#include "platform/linux/secret_service_store.h"
#include "support/child_process.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TwoStarts {
    const char* name;
    bool firstOnBus;          ///< the first start can reach the session bus
    bool secondOnBus;         ///< so can the second (and the one after the crash)
    bool forwarded;           ///< the second can ask the first to show its window
    bool stoppedBus = false;  ///< "on the bus" means a bus that takes connections, never answers

    friend void PrintTo(const TwoStarts& c, std::ostream* os) { *os << c.name; }
};

// Every path below `root` with its modification time and size.
std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> filesOf(const fs::path& root) {
    std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = {entry.last_write_time(),
                                        entry.is_regular_file() ? entry.file_size() : 0};
    return files;
}

class ProgramStarts : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(save_api_key(keyring_, "qv-stored"));
        char pattern[] = "/tmp/quorvel-instance-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
    }
    void TearDown() override {
        if (stoppedBus_) kill(stoppedBus_->pid(), SIGCONT);
        fs::remove_all(root_);
        (void)delete_api_key(keyring_);
    }

    // A bus of its own whose daemon is stopped: it takes connections and never answers.
    void stopABus() {
        const int out = tempFile();
        stoppedBus_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" QUORVEL_BARE_BUS,
                                     "--nofork", "--nopidfile", "--print-address=1"},
            currentEnvironment(), out, -1);
        for (int i = 0; i < 500 && stoppedAddress_.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(20ms);
            stoppedAddress_ = readFile(out);
        }
        ASSERT_NE(stoppedAddress_.find('\n'), std::string::npos) << "the bus did not start";
        stoppedAddress_.resize(stoppedAddress_.find('\n'));
        ASSERT_EQ(kill(stoppedBus_->pid(), SIGSTOP), 0);
    }

    // Starts the program (offscreen) for the test's user; its standard error goes to `err`.
    std::unique_ptr<Child> start(bool onBus, int err) {
        auto env = currentEnvironment();
        env["HOME"] = (root_ / "home").string();
        env["XDG_CONFIG_HOME"] = (root_ / "home/.config").string();
        env["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
        env["QT_QPA_PLATFORM"] = "offscreen";
        if (!onBus) env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root_ / "no-bus").string();
        if (onBus && stoppedBus_) env["DBUS_SESSION_BUS_ADDRESS"] = stoppedAddress_;
        return std::make_unique<Child>(std::vector<std::string>{QUORVEL_BINARY}, env, out_, err);
    }

    // Waits up to 20 s for `text` in what `child` wrote to `err`; false if it ended first.
    static bool waitFor(Child& child, int err, const std::string& text) {
        for (auto end = Clock::now() + 20s; Clock::now() < end;) {
            if (readFile(err).find(text) != std::string::npos) return true;
            if (child.exited()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    SecretServiceStore keyring_;
    fs::path root_;
    int out_ = tempFile();
    std::unique_ptr<Child> stoppedBus_;
    std::string stoppedAddress_;
};

class OneInstance : public ProgramStarts, public testing::WithParamInterface<TwoStarts> {};

TEST_P(OneInstance, TheSecondStartLeavesTheFilesToTheFirstAndACrashBlocksNothing) {
    const TwoStarts& c = GetParam();
    if (c.stoppedBus) stopABus();
    const int firstErr = tempFile();
    auto first = start(c.firstOnBus, firstErr);
    // The key is looked up only once the place is taken (lock and bus name).
    ASSERT_TRUE(waitFor(*first, firstErr, "[LOGIN] ")) << readFile(firstErr);
    const auto filesBefore = filesOf(root_ / "home");

    const int secondErr = tempFile();
    const auto began = Clock::now();
    auto second = start(c.secondOnBus, secondErr);
    // It leaves on its own (a stopped bus gets a few seconds to answer); the room is for a
    // loaded machine.
    std::optional<int> status;
    while (!(status = second->exited()) && Clock::now() - began < 30s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(status.has_value()) << "the second start is still running";
    EXPECT_EQ(*status, 0);
    const std::string err = readFile(secondErr);
    EXPECT_EQ(err.find("[STATE]"), std::string::npos) << err;
    EXPECT_EQ(err.find("[LOAD]"), std::string::npos) << err;
    EXPECT_EQ(err.find("[LOGIN]"), std::string::npos) << err;
    EXPECT_NE(err.find(c.forwarded ? "[INSTANCE] Quorvel Desktop is already running, asking it "
                                     "to show its window\n"
                                   : "its window cannot be brought to the front from here\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(filesOf(root_ / "home"), filesBefore) << "the second start touched the files";
    if (c.forwarded) {
        EXPECT_TRUE(waitFor(*first, firstErr,
                            "[INSTANCE] Another start asked for the window, bringing it to the "
                            "front\n"))
            << readFile(firstErr);
    }
    EXPECT_FALSE(first->exited()) << "the first start keeps running";

    // Killed outright, the first leaves its lock file behind; it must not count.
    first->kill_now();
    ASSERT_TRUE(fs::exists(root_ / "runtime/ai.quorvel.Desktop.lock"));
    const int nextErr = tempFile();
    auto next = start(c.secondOnBus, nextErr);
    EXPECT_TRUE(waitFor(*next, nextErr, "[LOAD] ")) << readFile(nextErr);
}

INSTANTIATE_TEST_SUITE_P(Program, OneInstance,
                         testing::Values(TwoStarts{"BothOnTheSessionBus", true, true, true},
                                         TwoStarts{"NeitherOnABus", false, false, false},
                                         TwoStarts{"OnlyTheFirstOnTheBus", true, false, false},
                                         TwoStarts{"OnlyTheSecondOnTheBus", false, true, false},
                                         TwoStarts{"BothOnAStoppedBus", true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that is quitting still owns the bus name but answers nothing; once it ends, the
// start that was waiting for it runs the program itself instead of leaving with nothing shown.
TEST_F(ProgramStarts, AStartWaitingOnAnEndingProgramTakesItsPlace) {
    const int firstErr = tempFile();
    auto first = start(true, firstErr);
    ASSERT_TRUE(waitFor(*first, firstErr, "[LOGIN] ")) << readFile(firstErr);
    ASSERT_EQ(kill(first->pid(), SIGSTOP), 0);  // its event loop no longer runs

    const int nextErr = tempFile();
    auto next = start(true, nextErr);
    ASSERT_TRUE(waitFor(*next, nextErr, "asking it to show its window\n")) << readFile(nextErr);
    std::this_thread::sleep_for(500ms);  // the request is on its way
    first->kill_now();
    EXPECT_TRUE(waitFor(*next, nextErr, "[LOAD] ")) << readFile(nextErr);
    EXPECT_EQ(readFile(nextErr).find("did not answer"), std::string::npos) << readFile(nextErr);
}

}  // namespace
}  // namespace quorvel::test
