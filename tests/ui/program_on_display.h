// The whole program as a process on a virtual display (Xvfb), with a fresh home folder and the
// session's real keyring, driven from outside as a user would (xdotool, the close button).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/keyring/api_key.h"
#include "core/state/app_state.h"
#include "core/state/store_json.h"
#include "platform/linux/secret_service_store.h"
#include "support/child_process.h"
#include "support/run_program.h"

namespace quorvel::test {

/// Every path below `root`, relative to it.
inline std::vector<std::string> treeOf(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(std::filesystem::relative(entry.path(), root).string());
    return paths;
}

/// The whole text of a file; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class ProgramOnDisplay : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(delete_api_key(keyring));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                     "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            currentEnvironment(), -1, -1, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_TRUE(xvfb_->started() && !number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);  // for xdotool and the close helper

        char pattern[] = "/tmp/quorvel-program-home-XXXXXX";
        home_ = mkdtemp(pattern);
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        xvfb_.reset();
        std::filesystem::remove_all(home_);
        (void)delete_api_key(keyring);
    }

    /// Starts the program with the fresh home folder on the virtual display; `extra` adds to or
    /// replaces variables of the environment.
    std::unique_ptr<Child> startProgram(const std::vector<std::string>& args = {},
                                        const std::map<std::string, std::string>& extra = {}) {
        auto env = currentEnvironment();
        for (const auto& [name, value] : extra) env[name] = value;
        env["HOME"] = home_.string();
        env["XDG_CONFIG_HOME"] = (home_ / ".config").string();
        env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
        env["XDG_CACHE_HOME"] = (home_ / ".cache").string();
        env["DISPLAY"] = display_;
        env.erase("QT_QPA_PLATFORM");
        std::vector<std::string> argv{QUORVEL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, env, out_, err_);
    }

    /// The id of the visible window with exactly this title, waiting up to `seconds` for it.
    std::string windowNamed(const std::string& title, int seconds = 20) {
        const ProgramRun run = run_program(
            "/usr/bin/timeout", {"timeout", std::to_string(seconds), "xdotool", "search", "--sync",
                                 "--onlyvisible", "--name", "^" + title + "$"});
        const auto end = run.out.find('\n');
        return run.status == 0 ? run.out.substr(0, end) : "";
    }

    /// Repeats `act` until the program ends (a click can come before the window takes input).
    std::optional<int> actUntilExit(Child& program, const std::function<void()>& act) {
        using namespace std::chrono_literals;
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < deadline;) {
            act();
            for (int i = 0; i < 10; ++i) {
                if (auto status = program.exited()) return status;
                std::this_thread::sleep_for(50ms);
            }
        }
        return std::nullopt;
    }

    /// Waits up to `limit` for `done`; whether it came true.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        for (auto deadline = std::chrono::steady_clock::now() + limit; !done();) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    /// Waits until the program's standard error holds `text` `times` times.
    bool waitForLog(const std::string& text, size_t times = 1) {
        return waitFor([&] {
            const std::string err = readFile(err_);
            size_t found = 0;
            for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
                ++found;
            return found >= times;
        });
    }

    /// Types `keys` (xdotool key names, then text) into the window.
    static void typeInto(const std::string& window, const std::vector<std::string>& keys,
                         const std::string& text) {
        std::vector<std::string> args{"timeout", "10", "xdotool", "windowfocus", window};
        if (!keys.empty()) {
            args.push_back("key");
            args.insert(args.end(), keys.begin(), keys.end());
        }
        if (!text.empty()) args.insert(args.end(), {"type", "--delay", "20", text});
        (void)run_program("/usr/bin/timeout", args);
    }

    static void closeWindow(const std::string& id) {
        (void)run_program("/usr/bin/python3", {"python3", QUORVEL_CLOSE_WINDOW, id});
    }

    /// Writes the settings file, the chat service at `base_url`.
    void writeSettings(const std::string& base_url) {
        std::filesystem::create_directories(home_ / ".config/quorvel-desktop");
        AppSettings settings;
        settings.api_base_url = base_url;
        std::ofstream(home_ / ".config/quorvel-desktop/settings.json") << encode_settings(settings);
    }

    /// Writes a conversation file under this name into the conversations folder.
    void writeConversation(const std::string& name, const Conversation& conversation) {
        std::filesystem::create_directories(conversations());
        std::ofstream(conversations() / name) << encode_conversation(conversation);
    }

    std::filesystem::path conversations() const { return home_ / ".quorvel-desktop"; }

    /// Every conversation file's text, one after another.
    std::string conversationFilesText() const {
        std::string all;
        if (!std::filesystem::exists(conversations())) return all;
        for (const auto& entry : std::filesystem::directory_iterator(conversations()))
            all += fileText(entry.path());
        return all;
    }

    SecretServiceStore keyring;
    std::unique_ptr<Child> xvfb_;
    std::string display_;
    std::filesystem::path home_;
    int out_ = tempFile();
    int err_ = tempFile();
};

}  // namespace quorvel::test
