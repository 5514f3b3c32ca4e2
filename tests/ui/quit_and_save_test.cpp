// Nothing the user wrote is lost when the program is told to end: a logout (SIGTERM), Ctrl+C
// (SIGINT) or a closed terminal (SIGHUP) quits as the Quit item does, whatever window is open,
// and two conversations whose files carry one name both keep their messages.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixtures/stream_server.h"
#include "support/chat_stream.h"
#include "ui/program_on_display.h"

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

class SavingProgram : public ProgramOnDisplay {
  protected:
    /// Starts the program with a stored key against `server` and returns its main window.
    std::string startLoggedIn(StreamServer& server) {
        writeSettings(server.base_url());
        EXPECT_TRUE(save_api_key(keyring, "qv-stored"));
        program_ = startProgram();
        EXPECT_TRUE(program_->started());
        return windowNamed("Quorvel Desktop");
    }

    void send(const std::string& window, const std::vector<std::string>& keys,
              const std::string& text) {
        typeInto(window, keys, text);
        typeInto(window, {"Return"}, "");
    }

    /// The exit status once the program has ended (waiting generously), -1 for a signal.
    std::optional<int> waitForExit() {
        std::optional<int> status;
        waitFor([&] { return (status = program_->exited()).has_value(); });
        return status;
    }

    std::filesystem::path settingsFile() const {
        return home_ / ".config/quorvel-desktop/settings.json";
    }

    std::unique_ptr<Child> program_;
};

struct SignalCase {
    const char* name;
    int signo;
    bool midAnswer;        ///< else 2 s after a whole answer
    bool preferencesOpen;  ///< the Preferences window is open, with nothing saved

    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class QuitOnSignal : public SavingProgram, public testing::WithParamInterface<SignalCase> {};

TEST_P(QuitOnSignal, EndsWithStatusZeroAndEverythingSaidOnDisk) {
    const SignalCase& c = GetParam();
    StreamServer server;
    if (c.midAnswer)  // half an answer, then a long silence
        server.set_script(Script{.pieces = {Piece{chat_stream::chunk("The first half"), 60s},
                                            Piece{chat_stream::content_stream(" and the rest.")}}});
    else
        server.set_script(
            Script{.pieces = {Piece{chat_stream::content_stream("A whole answer.")}}});
    const std::string window = startLoggedIn(server);
    ASSERT_FALSE(window.empty()) << readFile(err_);
    send(window, {}, "Keep this message");
    if (c.midAnswer) {
        ASSERT_TRUE(waitForLog("[API] Starting to read stream")) << readFile(err_);
    } else {
        ASSERT_TRUE(waitForLog("[API] Received [DONE] signal")) << readFile(err_);
        if (c.preferencesOpen) {
            typeInto(window, {"ctrl+comma"}, "");
            ASSERT_FALSE(windowNamed("Preferences").empty()) << readFile(err_);
        }
        std::this_thread::sleep_for(2s);  // the user reads the answer, then logs out
    }
    const std::string settings = fileText(settingsFile());

    ASSERT_EQ(kill(program_->pid(), c.signo), 0);
    const auto status = waitForExit();
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    const std::string err = readFile(err_);
    EXPECT_NE(err.find(std::string("[MACOS] Received ") + c.name + ", quitting\n"),
              std::string::npos)
        << err;
    const std::string files = conversationFilesText();
    EXPECT_NE(files.find("Keep this message"), std::string::npos) << err;
    if (!c.midAnswer) {
        EXPECT_NE(files.find("A whole answer."), std::string::npos) << files;
    }
    // An open Preferences window ends as if cancelled.
    EXPECT_EQ(fileText(settingsFile()), settings);
}

INSTANTIATE_TEST_SUITE_P(Program, QuitOnSignal,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM, true, false},
                                         SignalCase{"SIGINT", SIGINT, true, false},
                                         SignalCase{"SIGHUP", SIGHUP, false, false},
                                         SignalCase{"SIGTERM", SIGTERM, false, true}),
                         [](const auto& info) {
                             const SignalCase& c = info.param;
                             return std::string(c.name) +
                                    (c.midAnswer ? "MidAnswer" : "AfterAnAnswer") +
                                    (c.preferencesOpen ? "WithPreferencesOpen" : "");
                         });

// Before any main window: the login dialog ends, nothing is written and nothing stored.
TEST_F(SavingProgram, ASignalAtTheLoginDialogEndsWithStatusZero) {
    program_ = startProgram();
    ASSERT_TRUE(program_->started());
    ASSERT_FALSE(windowNamed("Connect to Quorvel AI").empty()) << readFile(err_);

    ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
    const auto status = waitForExit();
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    const std::string err = readFile(err_);
    EXPECT_NE(err.find("[MACOS] Received SIGTERM, quitting\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("User did not log in"), std::string::npos) << err;
    EXPECT_EQ(treeOf(home_), std::vector<std::string>{}) << "no file or folder written";
    EXPECT_FALSE(keyring.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT)) << "nothing stored";
}

// A sync tool's conflict copy: two files whose conversations differ only in their ids, so both
// are named 0003-chat.json when written. A message to each must end up on disk.
TEST_F(SavingProgram, TwoConversationsNamedAlikeBothKeepTheirMessages) {
    StreamServer server;
    server.set_script(Script{.pieces = {Piece{chat_stream::content_stream("Noted.")}}});
    Conversation original = new_conversation_record(3);
    original.title = "Chat";
    original.messages = {new_message(MessageRole::User, "Earlier question")};
    Conversation copy = original;
    copy.id = new_conversation_record(3).id;
    writeConversation("0003-chat.json", original);
    writeConversation("0003-chat (conflicted copy).json", copy);

    const std::string window = startLoggedIn(server);
    ASSERT_FALSE(window.empty()) << readFile(err_);
    send(window, {}, "To the first tab");
    ASSERT_TRUE(waitForLog("[API] Received [DONE] signal")) << readFile(err_);
    send(window, {"ctrl+Tab"}, "To the second tab");
    ASSERT_TRUE(waitForLog("[API] Received [DONE] signal", 2)) << readFile(err_);
    ASSERT_EQ(server.received().size(), 2u);

    const auto status = actUntilExit(*program_, [&] { closeWindow(window); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    const std::string err = readFile(err_);
    const std::string files = conversationFilesText();
    EXPECT_NE(files.find("To the first tab"), std::string::npos) << err;
    EXPECT_NE(files.find("To the second tab"), std::string::npos) << err;
    EXPECT_NE(err.find("0003-chat.json holds another conversation"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorvel::test
