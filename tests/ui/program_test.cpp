// The whole program as a process on a virtual display, driven as a user would drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/stream_server.h"
#include "support/chat_stream.h"
#include "ui/program_on_display.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBanner =
    "[DEBUG] Debug mode enabled - tool communications will be logged to stdout\n";

struct LeaveCase {
    const char* name;
    std::vector<std::string> args;  ///< options that let start-up run
    std::string banners;            ///< what the option scan prints first
    bool useExitButton;             ///< else the title-bar close button

    friend void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }
};

class LeavingTheLoginDialog : public ProgramOnDisplay,
                              public testing::WithParamInterface<LeaveCase> {};

TEST_P(LeavingTheLoginDialog, EndsWithStatusOneAndWritesNothing) {
    auto program = startProgram(GetParam().args);
    ASSERT_TRUE(program->started());
    const std::string dialog = windowNamed("Connect to Quorvel AI");
    ASSERT_FALSE(dialog.empty()) << readFile(err_);

    const auto status = actUntilExit(*program, [&] {
        if (GetParam().useExitButton)  // the centre of "Exit"
            (void)run_program("/usr/bin/xdotool", {"xdotool", "mousemove", "--window", dialog,
                                                   "315", "364", "click", "1"});
        else
            closeWindow(dialog);
    });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(readFile(out_), GetParam().banners + "[MACOS] Starting application...\n");
    const std::string err = readFile(err_);
    EXPECT_NE(err.find("[LOGIN] No API key, showing login dialog\n[MACOS] User did not log in, "
                       "exiting.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(treeOf(home_), std::vector<std::string>{}) << "no file or folder written";
    auto stored = keyring.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    EXPECT_FALSE(stored) << "nothing stored";
}

INSTANTIATE_TEST_SUITE_P(
    Program, LeavingTheLoginDialog,
    testing::Values(
        LeaveCase{"ExitButton", {}, "", true},
        LeaveCase{"CloseButtonAfterAPlainArgument", {"notes.txt", "-d"}, kBanner, false},
        LeaveCase{"ExitButtonAfterTwoDebugOptions", {"-d", "-d"}, kBanner + kBanner, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramOnDisplay, WithAStoredKeyOpensTheMainWindowAndEndsWithStatusZeroOnClose) {
    ASSERT_TRUE(save_api_key(keyring, "qv-stored"));
    auto program = startProgram();
    ASSERT_TRUE(program->started());
    const std::string window = windowNamed("Quorvel Desktop");
    ASSERT_FALSE(window.empty()) << readFile(err_);

    const auto status = actUntilExit(*program, [&] { closeWindow(window); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    const std::string err = readFile(err_);
    EXPECT_NE(err.find("[LOGIN] User is logged in, proceeding...\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("showing login dialog"), std::string::npos) << err;
    EXPECT_EQ(err.find("qv-stored"), std::string::npos) << "the key never reaches the log";
}

// Two conversations to store, "First" and "Second", numbered 1 and 2.
std::pair<Conversation, Conversation> firstAndSecond() {
    std::pair<Conversation, Conversation> two{new_conversation_record(1),
                                              new_conversation_record(2)};
    two.first.title = "First";
    two.second.title = "Second";
    return two;
}

// The window comes back as it was left: the size and conversation of the last run are used at
// start, and what the user changed is what the next run finds.
TEST_F(ProgramOnDisplay, TheWindowComesBackAsItWasLeft) {
    ASSERT_TRUE(save_api_key(keyring, "qv-stored"));
    const auto [first, second] = firstAndSecond();
    writeConversation("0001-first.json", first);
    writeConversation("0002-second.json", second);
    const fs::path state = home_ / ".config/quorvel-desktop/window.json";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << R"({"width": 900, "height": 600, "selected_conversation": ")"
                         << second.id << R"("})";

    auto program = startProgram();
    ASSERT_TRUE(program->started());
    const std::string window = windowNamed("Quorvel Desktop");
    ASSERT_FALSE(window.empty()) << readFile(err_);
    const auto geometry = [&] {
        return run_program("/usr/bin/xdotool", {"xdotool", "getwindowgeometry", "--shell", window})
            .out;
    };
    EXPECT_TRUE(waitFor([&] {
        return geometry().find("WIDTH=900\nHEIGHT=600\n") != std::string::npos;
    })) << geometry();
    (void)run_program("/usr/bin/xdotool", {"xdotool", "windowsize", window, "1000", "700"});
    EXPECT_TRUE(waitFor([&] {
        return geometry().find("WIDTH=1000\nHEIGHT=700\n") != std::string::npos;
    })) << geometry();

    const auto status = actUntilExit(*program, [&] { closeWindow(window); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    const std::string kept = fileText(state);
    EXPECT_NE(kept.find(R"("width": 1000)"), std::string::npos) << kept;
    EXPECT_NE(kept.find(R"("height": 700)"), std::string::npos) << kept;
    EXPECT_NE(kept.find(R"("maximized": false)"), std::string::npos) << kept;
    EXPECT_NE(kept.find(second.id), std::string::npos) << kept;
}

// A click on an answer's notification leads back to that answer's conversation, from wherever
// the user went meanwhile. (Which conversation is selected is read from what the program keeps
// for its next start.)
TEST_F(ProgramOnDisplay, AClickOnAnAnswersNotificationSelectsItsConversation) {
    const char* log = std::getenv("QUORVEL_NOTIFY_LOG");
    ASSERT_NE(log, nullptr) << "run under scripts/with-session";
    const auto notifications = [&] {
        std::vector<nlohmann::json> sent;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) sent.push_back(nlohmann::json::parse(line));
        return sent;
    };
    // The first answer takes a while: the user has gone to the other conversation by the time it
    // comes, so it is announced (an answer the user is looking at is not).
    StreamServer server;
    server.set_scripts({Script{.pieces = {Piece{chat_stream::chunk("A slow "), 3s},
                                          Piece{chat_stream::content_stream("answer.")}}},
                        Script{.pieces = {Piece{chat_stream::content_stream("A quick one.")}}}});
    writeSettings(server.base_url());
    const auto [first, second] = firstAndSecond();
    writeConversation("0001-first.json", first);
    writeConversation("0002-second.json", second);
    ASSERT_TRUE(save_api_key(keyring, "qv-stored"));
    auto program = startProgram();
    ASSERT_TRUE(program->started());
    const std::string window = windowNamed("Quorvel Desktop");
    ASSERT_FALSE(window.empty()) << readFile(err_);

    const size_t before = notifications().size();
    typeInto(window, {}, "In the first");
    typeInto(window, {"Return", "ctrl+Tab"}, "In the second");
    typeInto(window, {"Return"}, "");
    const auto slowAnswer = [&]() -> std::optional<nlohmann::json> {
        const auto sent = notifications();
        for (size_t i = before; i < sent.size(); ++i)
            if (sent[i]["body"] == "A slow answer.") return sent[i];
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return slowAnswer().has_value(); })) << readFile(err_);
    const nlohmann::json answered = *slowAnswer();
    EXPECT_EQ(answered["actions"], nlohmann::json({"default", "Open"}));
    ASSERT_TRUE(waitForLog("[API] POST request completed", 2)) << readFile(err_);

    // The user's click, again until it is heard (the notification's id reaches the program
    // shortly after the notification is shown).
    ASSERT_TRUE(waitFor([&] {
        (void)run_program("/usr/bin/gdbus",
                          {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                           "--object-path", "/org/freedesktop/Notifications", "--method",
                           "ai.quorvel.TestNotifications.Click",
                           std::to_string(answered["id"].get<uint32_t>()), "default"});
        return readFile(err_).find("[NOTIFY] Opening the conversation of a clicked notification") !=
               std::string::npos;
    })) << readFile(err_);
    const auto status = actUntilExit(*program, [&] { closeWindow(window); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    // The second message went to the second conversation: the window was there at the click.
    std::string secondFile;
    for (const auto& entry : fs::directory_iterator(conversations()))
        if (entry.path().filename().string().starts_with("0002-"))
            secondFile = fileText(entry.path());
    EXPECT_NE(secondFile.find("In the second"), std::string::npos) << secondFile;
    const std::string kept = fileText(home_ / ".config/quorvel-desktop/window.json");
    EXPECT_NE(kept.find(first.id), std::string::npos) << kept;
}

// The program sends through the HTTP module it loads on the first request, as installed, from
// the tab chosen with the keyboard on a real X display (which reports Ctrl+Shift+Tab under more
// than one key). The stored messages, which start-up leaves in their files, go with the request
// and stay in the file.
TEST_F(ProgramOnDisplay, AMessageTypedIntoTheWindowIsAnsweredAndKept) {
    StreamServer server;
    server.set_script(Script{.pieces = {Piece{chat_stream::chunk("Answered through ")},
                                        Piece{chat_stream::content_stream("the module.")}}});
    fs::create_directories(home_ / ".config/quorvel-desktop");
    {
        AppSettings settings;
        settings.api_base_url = server.base_url();
        std::ofstream(home_ / ".config/quorvel-desktop/settings.json") << encode_settings(settings);
    }
    fs::create_directories(home_ / ".quorvel-desktop");
    for (uint32_t n = 1; n <= 3; ++n) {
        Conversation c = new_conversation_record(n);
        c.title = "Chat " + std::to_string(n);
        c.messages = {new_message(MessageRole::User, "Earlier question " + std::to_string(n)),
                      new_message(MessageRole::Assistant, "Earlier answer " + std::to_string(n))};
        std::ofstream(home_ / ".quorvel-desktop" / ("000" + std::to_string(n) + "-chat.json"))
            << encode_conversation(c);
    }
    ASSERT_TRUE(save_api_key(keyring, "qv-stored"));
    auto program = startProgram();
    ASSERT_TRUE(program->started());
    const std::string window = windowNamed("Quorvel Desktop");
    ASSERT_FALSE(window.empty()) << readFile(err_);
    // From the first tab back round to the last.
    (void)run_program("/usr/bin/timeout",
                      {"timeout", "10", "xdotool", "windowfocus", window, "key", "ctrl+shift+Tab",
                       "type", "--delay", "20", "Hello module"});
    (void)run_program("/usr/bin/timeout",
                      {"timeout", "10", "xdotool", "windowfocus", window, "key", "Return"});
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         readFile(err_).find("[API] POST request completed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.received().size(), 1u) << readFile(err_);
    const std::string body = server.received()[0].body;
    EXPECT_LT(body.find("Earlier question 3"), body.find("Earlier answer 3")) << body;
    EXPECT_LT(body.find("Earlier answer 3"), body.find("Hello module")) << body;
    EXPECT_EQ(body.find("Earlier question 1"), std::string::npos) << body;
    EXPECT_EQ(server.received()[0].headers.find("Authorization")->second, "Bearer qv-stored");

    // Closing the window writes the conversation with the whole answer.
    const auto status = actUntilExit(*program, [&] { closeWindow(window); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
    std::string kept;
    for (const auto& entry : fs::directory_iterator(home_ / ".quorvel-desktop")) {
        std::ifstream file(entry.path());
        const std::string text(std::istreambuf_iterator<char>(file), {});
        if (text.find("Hello module") != std::string::npos) kept += text;
    }
    EXPECT_NE(kept.find("Answered through the module."), std::string::npos) << readFile(err_);
    EXPECT_NE(kept.find("\"Chat 3\""), std::string::npos) << kept;
    EXPECT_LT(kept.find("Earlier answer 3"), kept.find("Hello module")) << kept;
}

TEST_F(ProgramOnDisplay, CtrlQQuitsWithStatusZero) {
    ASSERT_TRUE(save_api_key(keyring, "qv-stored"));
    auto program = startProgram();
    ASSERT_TRUE(program->started());
    const std::string window = windowNamed("Quorvel Desktop");
    ASSERT_FALSE(window.empty()) << readFile(err_);

    const auto status = actUntilExit(*program, [&] {
        (void)run_program("/usr/bin/timeout",
                          {"timeout", "5", "xdotool", "windowfocus", window, "key", "ctrl+q"});
    });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);
}

// A session bus, or only its secret service, that takes calls and never answers them. The key
// read gives up at its limit and the login dialog still comes, on a real display, where Qt's own
// users of the bus (the menu bar's global-menu lookup, accessibility) are loaded too.
struct SilentCase {
    const char* name;
    bool wholeBus;  ///< the bus itself is stopped, else only the secret service is silent
    const char* logged;

    friend void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }
};

class OnASilentSession : public ProgramOnDisplay, public testing::WithParamInterface<SilentCase> {};

TEST_P(OnASilentSession, TheLoginDialogStillAppears) {
    const int busOut = tempFile();
    Child bus({"/usr/bin/dbus-daemon", "--config-file=" QUORVEL_BARE_BUS, "--nofork", "--nopidfile",
               "--print-address=1"},
              currentEnvironment(), busOut, -1);
    std::string address;
    for (int i = 0; i < 500 && address.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        address = readFile(busOut);
    }
    ASSERT_NE(address.find('\n'), std::string::npos) << "the bus did not start";
    address.resize(address.find('\n'));
    std::unique_ptr<Child> silent;
    if (GetParam().wholeBus) {
        ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);
    } else {
        auto env = currentEnvironment();
        env["DBUS_SESSION_BUS_ADDRESS"] = address;
        const int owned = tempFile();
        silent = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", QUORVEL_SILENT_BUS_NAME,
                                     "org.freedesktop.secrets"},
            env, owned, -1);
        for (int i = 0; i < 500 && readFile(owned).find("owned") == std::string::npos; ++i)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(readFile(owned).find("owned"), std::string::npos);
    }

    auto program = startProgram({}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(program->started());
    // The key read's limit is 10 s; room for a loaded machine beyond it.
    const std::string dialog = windowNamed("Connect to Quorvel AI", 90);
    if (GetParam().wholeBus) kill(bus.pid(), SIGCONT);
    ASSERT_FALSE(dialog.empty()) << readFile(err_);
    const std::string err = readFile(err_);
    EXPECT_NE(err.find(GetParam().logged), std::string::npos) << err;
    EXPECT_NE(err.find("[LOGIN] Error loading API key from keyring: Couldn't access platform "
                       "secure storage: "),
              std::string::npos)
        << err;
    const auto status = actUntilExit(*program, [&] { closeWindow(dialog); });
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Program, OnASilentSession,
    testing::Values(SilentCase{"SilentSecretService", false,
                               "[LOGIN] No API key, showing login "
                               "dialog\n"},
                    SilentCase{"StoppedSessionBus", true,
                               "[INSTANCE] The session bus did not answer within 3 s, going on "
                               "without it\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::test
