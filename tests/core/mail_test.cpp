// The mail tools with stand-in `osascript` and `xdg-open` programs placed first on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/tools/dispatch.h"
#include "core/tools/mail.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

class FakePrograms : public testing::Test {
  protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        bin_ = home_.root() / "bin";
        fs::create_directories(bin_);
        // Each fake records its last arguments and prints what the test asks for.
        write_program("osascript",
                      "printf '%s' \"$2\" > \"$0.script\"\nprintf '%s' \"$FAKE_OUTPUT\"\n");
        write_program("xdg-open", "printf '%s' \"$1\" > \"$0.url\"\nexit \"${FAKE_STATUS:-0}\"\n");
        setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_OUTPUT");
        unsetenv("FAKE_STATUS");
    }
    void write_program(const std::string& name, const std::string& body) {
        TempHome::write(bin_ / name, "#!/bin/sh\n" + body);
        chmod((bin_ / name).c_str(), 0755);
    }
    std::string last(const std::string& program, const std::string& what) {
        return TempHome::read(bin_ / (program + "." + what));
    }
    nlohmann::json call(const std::string& name, const std::string& args) {
        return nlohmann::json::parse(
            *execute_tool_call(ToolCall{"c", "function", {name, args}}, std::nullopt, true)
                 .content);
    }

    TempHome home_;
    fs::path bin_;
    std::string old_path_;
};

TEST_F(FakePrograms, ComposeOpensAMailtoUrl) {
    auto r =
        call("email_compose",
             R"({"to":"ann@example.org","subject":"Lunch & more","body":"line one\nline two é"})");
    EXPECT_EQ(r.dump(),
              R"({"message":"Opened email composer for: ann@example.org","success":true})");
    EXPECT_EQ(
        last("xdg-open", "url"),
        "mailto:ann@example.org?subject=Lunch%20%26%20more&body=line%20one%0Aline%20two%20%C3%A9");

    // The recipient cannot add fields of its own.
    call("email_compose", R"({"to":"a@b.c?bcc=eve@evil.example#x","subject":"s","body":"b"})");
    EXPECT_EQ(last("xdg-open", "url"), "mailto:a@b.c%3Fbcc=eve@evil.example%23x?subject=s&body=b");

    EXPECT_EQ(call("email_compose", R"({"to":"a b@c.d","subject":"s","body":"b"})").dump(),
              R"({"error":"Failed to create mailto URL"})");
    EXPECT_EQ(call("email_compose", R"({"subject":"s","body":"b"})").dump(),
              R"({"error":"Missing required parameter: to"})");
    EXPECT_EQ(call("email_compose", R"({"to":"a@b","body":"b"})").dump(),
              R"({"error":"Missing required parameter: subject"})");
    setenv("FAKE_STATUS", "3", 1);
    EXPECT_EQ(call("email_compose", R"({"to":"a@b","subject":"s","body":"b"})").dump(),
              R"({"error":"Failed to open mail client"})");
}

TEST_F(FakePrograms, ScriptsAreSentExactly) {
    setenv("FAKE_OUTPUT", "Work, Home\n", 1);
    EXPECT_EQ(call("email_list_accounts", "{}").dump(),
              R"({"accounts":["Work","Home"],"count":2})");
    EXPECT_EQ(last("osascript", "script"),
              "\n        tell application \"Mail\"\n            set accountNames to {}\n           "
              " repeat with a in "
              "accounts\n                set end of accountNames to name of a\n            end "
              "repeat\n            return "
              "accountNames\n        end tell\n    ");

    setenv("FAKE_OUTPUT", "From: a, Subject: b, Date: c", 1);
    EXPECT_EQ(call("email_get_recent", R"({"count":500})")["count"], 3);
    const std::string recent = last("osascript", "script");
    EXPECT_EQ(recent,
              "\n        tell application \"Mail\"\n            set msgList to {}\n            set "
              "msgs to (messages 1 "
              "through 50 of inbox)\n            repeat with m in msgs\n                set "
              "msgInfo to \"From: \" & (sender "
              "of m) & \", Subject: \" & (subject of m) & \", Date: \" & (date received of m as "
              "string)\n                set "
              "end of msgList to msgInfo\n            end repeat\n            return msgList\n     "
              "   end tell\n        ");
    for (const auto& [args, expected] :
         std::vector<std::pair<std::string, std::string>>{{R"({"count":0})", "through 0 of"},
                                                          {R"({"count":-3})", "through 10 of"},
                                                          {R"({"count":2.5})", "through 10 of"},
                                                          {R"({"count":"7"})", "through 10 of"},
                                                          {R"({})", "through 10 of"}}) {
        call("email_get_recent", args);
        EXPECT_NE(last("osascript", "script").find(expected), std::string::npos) << args;
    }

    setenv("FAKE_OUTPUT", "", 1);
    auto found = call("email_search", R"({"query":"say \"hi\" \\","max_results":5})");
    EXPECT_EQ(found.dump(), R"({"count":1,"query":"say \"hi\" \\","results":[""]})");
    const std::string search = last("osascript", "script");
    EXPECT_NE(search.find("whose subject contains \"say \\\"hi\\\" \\\\\" or sender contains \"say "
                          "\\\"hi\\\" \\\\\")"),
              std::string::npos)
        << search;
    EXPECT_NE(search.find("if msgCount >= 5 then exit repeat"), std::string::npos);
    EXPECT_EQ(call("email_search", "{}").dump(),
              R"({"error":"Missing required parameter: query"})");
    EXPECT_EQ(call("email_check_availability", "{}").dump(),
              R"({"available":true,"message":"Apple Mail is available"})");
}

// A mail client that the opener starts, or any helper a program leaves running, keeps the
// program's standard output open; the tool is done when the program itself exits.
TEST_F(FakePrograms, BackgroundChildrenDoNotHoldTheTool) {
    const std::string linger = "sleep 10 &\necho $! > \"$0.child\"\n";
    write_program("xdg-open", "printf '%s' \"$1\" > \"$0.url\"\n" + linger + "exit 0\n");
    write_program("osascript", "printf 'Work, Home'\n" + linger);
    const auto timed = [&](const std::string& name, const std::string& args) {
        const auto start = std::chrono::steady_clock::now();
        const std::string result = call(name, args).dump();
        const auto took = std::chrono::steady_clock::now() - start;
        kill(std::stoi(last(name == "email_compose" ? "xdg-open" : "osascript", "child")), SIGKILL);
        EXPECT_LT(took, std::chrono::seconds(5)) << name;  // not the helper's 10 s
        return result;
    };
    EXPECT_EQ(timed("email_compose", R"({"to":"a@b.c","subject":"s","body":"b"})"),
              R"({"message":"Opened email composer for: a@b.c","success":true})");
    EXPECT_EQ(timed("email_list_accounts", "{}"), R"({"accounts":["Work","Home"],"count":2})");
}

TEST_F(FakePrograms, MissingProgramsGiveTheirResults) {
    setenv("PATH", (home_.root() / "empty").c_str(), 1);
    EXPECT_EQ(call("email_check_availability", "{}")["available"], false);
    EXPECT_EQ(call("email_check_availability", "{}")["message"].get<std::string>().rfind(
                  "Could not check Mail availability: ", 0),
              0u);
    EXPECT_EQ(call("email_list_accounts", "{}")["error"].get<std::string>().rfind(
                  "Failed to list accounts: ", 0),
              0u);
    EXPECT_EQ(call("email_get_recent", "{}")["error"].get<std::string>().rfind(
                  "Failed to get emails: ", 0),
              0u);
    EXPECT_EQ(call("email_search", R"({"query":"x"})")["error"].get<std::string>().rfind(
                  "Failed to search emails: ", 0),
              0u);
    EXPECT_EQ(call("email_compose", R"({"to":"a@b","subject":"s","body":"b"})").dump(),
              R"({"error":"Failed to open mail client"})");
}

TEST(MailText, EncodingAndEscaping) {
    EXPECT_EQ(percent_encode("Lunch & more"), "Lunch%20%26%20more");
    EXPECT_EQ(percent_encode("a-b.c_d~e\n\xC3\xA9"), "a-b.c_d~e%0A%C3%A9");
    EXPECT_EQ(escape_applescript_string("say \"hi\""), "say \\\"hi\\\"");
    EXPECT_EQ(escape_applescript_string("ends in \\"), "ends in \\\\");
    EXPECT_EQ(split_script_output("  a, b,c, d \n"), (std::vector<std::string>{"a", "b,c", "d"}));
    EXPECT_EQ(split_script_output(""), std::vector<std::string>{""});
    EXPECT_EQ(split_script_output("x\xFF"), std::vector<std::string>{"x\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace quorvel
