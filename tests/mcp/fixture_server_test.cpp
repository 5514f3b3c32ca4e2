// Tool servers that go wrong, from the fixture server of tests/fixtures: the program keeps
// running, every call ends with a result within its limit, memory stays bounded, and the state
// and the log say what happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "core/mcp/client.h"
#include "core/mcp/manager.h"
#include "core/mcp/tool_names.h"
#include "mcp/mcp_support.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono_literals;
using test::fixture_server;
using test::wait_until;

McpManager::Options limit(std::chrono::milliseconds request_limit) {
    McpManager::Options options;
    options.request_limit = request_limit;
    return options;
}

// Waits until no server is still connecting.
std::vector<ServerStatus> settled(const McpManager& servers) {
    wait_until([&] {
        for (const ServerStatus& s : servers.statuses())
            if (s.phase == ServerPhase::Connecting) return false;
        return true;
    });
    return servers.statuses();
}

std::string call(McpManager& servers, const std::string& name, const std::string& arguments = "{}",
                 std::stop_token stop = {}) {
    const auto tools = servers.tools();
    const ExternalTool* tool = tools->find(name);
    if (!tool) return "no tool " + name;
    return servers.call(*tool, arguments, stop);
}

size_t peak_memory_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss);
}

// Gone, or left as a zombie for a parent that does not reap (PID 1 in these containers).
bool has_ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.substr(paren + 2, 1) == "Z";
}

TEST(BadServers, FailWithAReasonInTheirStateAndTheLog) {
    testing::internal::CaptureStderr();
    McpServerConfig missing = fixture_server("missing", "normal");
    missing.address = "quorvel-no-such-program";
    McpServerConfig ftp;
    ftp.id = "ftp";
    ftp.name = "ftp";
    ftp.server_type = McpServerType::Remote;
    ftp.address = "ftp://127.0.0.1/mcp";
    ftp.enabled = true;
    McpServerConfig off = fixture_server("off", "normal");
    off.enabled = false;
    // A long limit for the servers that answer or fail by themselves (starting them all at once
    // takes seconds on a loaded machine); a short one for the server that never answers.
    McpManager servers(limit(60s));
    servers.apply({fixture_server("good", "normal"), fixture_server("exits", "exit_at_start"),
                   fixture_server("ancient", "old_version"),
                   fixture_server("flood", "flood_at_start"), missing, ftp, off});
    McpManager silent(limit(2s));
    silent.apply({fixture_server("silent", "no_initialize")});
    const auto statuses = settled(servers);
    struct Expected {
        ServerPhase phase;
        std::string error;
    };
    const Expected expected[] = {
        {ServerPhase::Connected, ""},
        {ServerPhase::Failed, "the program exited with status 3"},
        {ServerPhase::Failed,
         "the server speaks protocol revision \"1999-01-01\", which this program does not"},
        {ServerPhase::Failed, "the server sent a message larger than 16 MiB"},
        {ServerPhase::Failed,
         "cannot start quorvel-no-such-program: No such file or directory (os error 2)"},
        {ServerPhase::Failed, "the address must be an http or https URL"},
        {ServerPhase::Off, ""},
    };
    ASSERT_EQ(statuses.size(), std::size(expected));
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i].phase, expected[i].phase) << statuses[i].name;
        EXPECT_EQ(statuses[i].error, expected[i].error) << statuses[i].name;
    }
    EXPECT_EQ(settled(silent)[0].error, "no answer within 2 seconds");
    EXPECT_EQ(statuses[0].tool_count, 10u);
    EXPECT_EQ(statuses[0].server, "fixture 1.0");
    EXPECT_NE(servers.tools()->find("good__echo"), nullptr);  // the others changed nothing
    servers.stop_all();
    silent.stop_all();
    const std::string log = testing::internal::GetCapturedStderr();
    // The server's last words, then why it failed.
    const size_t words = log.find("[MCP] exits: fixture: no configuration found, giving up");
    const size_t failure =
        log.find("[MCP] exits: could not connect: the program exited with status 3");
    EXPECT_NE(words, std::string::npos) << log;
    EXPECT_NE(failure, std::string::npos) << log;
    EXPECT_LT(words, failure);
    EXPECT_NE(log.find("[MCP] silent: could not connect: no answer within 2 seconds"),
              std::string::npos);
}

TEST(BadServers, CallsEndWithAResultWithinTheirLimit) {
    test::TempDir dir;
    const auto record = dir / "received";
    testing::internal::CaptureStderr();
    McpManager servers(limit(10s));
    servers.set_approver(std::make_shared<test::ScriptedApprover>(Approval::Allow));
    servers.apply({fixture_server(
        "fx", "normal", {{"MCP_FIXTURE_RECORD", record}, {"QUORVEL_TEST_VALUE", "v 1"}})});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);

    EXPECT_EQ(call(servers, "fx__echo", R"({"message":"hi"})"), R"({"content":"Echo: hi"})");
    EXPECT_EQ(call(servers, "fx__env", R"({"message":"QUORVEL_TEST_VALUE"})"),
              R"({"content":"v 1"})");
    EXPECT_EQ(call(servers, "fx__args"), R"({"content":"[\"normal\"]"})");
    // Arguments that are not an object go as none.
    EXPECT_EQ(call(servers, "fx__echo", "[1]"), R"({"content":"Echo: None"})");

    // 10 MB of text reach the model cut to the web page tool's 1 MiB.
    const auto big = nlohmann::json::parse(call(servers, "fx__big"));
    EXPECT_EQ(big["content"], std::string(1'048'576, 'b') + "... (truncated)");

    // Lines that are not messages, and an answer to nothing, are skipped (and logged).
    EXPECT_EQ(call(servers, "fx__garbage"), R"({"content":"after garbage"})");

    // A server that never answers: an error result after the limit, and a cancellation.
    EXPECT_EQ(call(servers, "fx__hang"),
              R"({"error":"The tool server fx did not answer within 10 seconds."})");
    EXPECT_TRUE(wait_until([&] {
        return test::read_text(record).find("notifications/cancelled") != std::string::npos;
    }));

    // A server that dies in the middle of a call.
    const std::string crashed = call(servers, "fx__crash");
    EXPECT_EQ(
        crashed,
        R"({"error":"The tool server fx is not connected: the program exited with status 7."})");
    ASSERT_TRUE(wait_until([&] { return servers.statuses()[0].phase == ServerPhase::Failed; }));
    EXPECT_EQ(servers.statuses()[0].error, "the program exited with status 7");
    EXPECT_EQ(servers.tools()->find("fx__echo"), nullptr);
    EXPECT_EQ(call(servers, "fx__echo"), "no tool fx__echo");

    servers.reconnect("fx-normal");
    ASSERT_TRUE(wait_until([&] { return servers.statuses()[0].phase == ServerPhase::Connected; }));
    EXPECT_EQ(call(servers, "fx__echo", R"({"message":"again"})"), R"({"content":"Echo: again"})");
    servers.stop_all();

    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[MCP] fx: ignored output that is not a JSON-RPC message"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[MCP] fx: ignored an answer to no open request (id 99999)"),
              std::string::npos);
    EXPECT_NE(log.find("[MCP] fx: the connection ended: the program exited with status 7"),
              std::string::npos);
    const std::string received = test::read_text(record);
    const auto hang = received.find("\"hang\"");
    ASSERT_NE(hang, std::string::npos);
    const auto id_at = received.rfind("\"id\":", hang);  // the request's id, before its params
    const auto cancel = received.find("notifications/cancelled");
    ASSERT_NE(cancel, std::string::npos);
    const std::string id = received.substr(id_at + 5, received.find(',', id_at) - id_at - 5);
    EXPECT_NE(received.find("\"requestId\":" + id, cancel), std::string::npos) << received;
}

TEST(BadServers, AFloodIsNotKept) {
    McpManager servers(limit(60s));
    servers.set_approver(std::make_shared<test::ScriptedApprover>(Approval::Allow));
    servers.apply({fixture_server("fx", "normal")});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);
    const size_t before = peak_memory_kib();
    // The answer comes first, then 100 MB on one line: the answer arrives, the line ends the
    // connection once it passes 16 MiB.
    EXPECT_EQ(call(servers, "fx__flood"), R"({"content":"flooding"})");
    ASSERT_TRUE(wait_until([&] { return servers.statuses()[0].phase == ServerPhase::Failed; }));
    EXPECT_EQ(servers.statuses()[0].error, "the server sent a message larger than 16 MiB");
    EXPECT_LT(peak_memory_kib() - before, 80u * 1024) << "KiB more at the peak";
}

TEST(ToolServers, TenThousandToolsAndClashingNames) {
    testing::internal::CaptureStderr();
    McpServerConfig second = fixture_server("same", "clash");
    second.id = "second";
    McpManager servers;
    servers.apply({fixture_server("many", "many_tools"), fixture_server("same", "clash"), second});
    const auto statuses = settled(servers);
    ASSERT_EQ(statuses.size(), 3u);
    for (const auto& s : statuses) ASSERT_EQ(s.phase, ServerPhase::Connected) << s.name << s.error;
    EXPECT_EQ(statuses[0].tool_count, MAX_TOOLS);
    EXPECT_EQ(statuses[1].tool_count, 5u);  // the tool with an empty name is left out

    const auto tools = servers.tools();
    ASSERT_EQ(tools->tools.size(), MAX_TOOLS + 10);
    std::set<std::string> names;
    for (const ExternalTool& t : tools->tools) {
        EXPECT_TRUE(is_valid_model_tool_name(t.model_name)) << t.model_name;
        EXPECT_TRUE(names.insert(t.model_name).second) << t.model_name;
    }
    for (const char* name :
         {"same__echo", "same__now", "same__a_b", "same__a_b_2", "same__a_b_3", "same_2__echo"})
        EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_EQ(tools->find("same_2__echo")->server_id, "second");
    EXPECT_EQ(tools->definitions(MAX_OFFERED_TOOLS - 7).size(), MAX_OFFERED_TOOLS - 7);
    servers.stop_all();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find("[MCP] many: the server lists more than 10000 tools; the rest were left out"),
        std::string::npos);
    EXPECT_NE(log.find("[MCP] same: 1 listed tools without a usable name were left out"),
              std::string::npos);
    EXPECT_NE(log.find("external tools are not offered: a request holds at most 128 tools"),
              std::string::npos);
}

TEST(ToolServers, AChangedToolListIsReadAgain) {
    McpManager servers;
    servers.set_approver(std::make_shared<test::ScriptedApprover>(Approval::Allow));
    servers.apply({fixture_server("fx", "normal")});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);
    EXPECT_EQ(servers.tools()->find("fx__added"), nullptr);
    EXPECT_EQ(call(servers, "fx__add_tool"), R"({"content":"added"})");
    EXPECT_TRUE(wait_until([&] { return servers.tools()->find("fx__added") != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return servers.statuses()[0].tool_count == 11; }));
}

// Blocks until the stop token fires, as a dialog nobody answers.
class UnansweredApprover : public ToolApprover {
  public:
    Approval ask(const ApprovalRequest&, std::stop_token stop) override {
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any cv;
        cv.wait(lock, stop, [] { return false; });
        return Approval::Deny;
    }
};

TEST(ToolServers, ApprovalAskOnceRememberDenyAndStop) {
    const McpServerConfig config = fixture_server("fx", "normal");
    McpManager servers;
    servers.apply({config});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);
    const std::string echo = R"({"message":"hi"})";

    // No one to ask: refused.
    EXPECT_EQ(
        call(servers, "fx__echo", echo),
        R"({"error":"External tools need the user's approval, and this program has no way to ask for it."})");
    auto approver = std::make_shared<test::ScriptedApprover>(Approval::Deny);
    servers.set_approver(approver);
    std::vector<std::pair<std::string, std::string>> remembered;
    servers.on_always_allow(
        [&](const std::string& id, const std::string& tool) { remembered.emplace_back(id, tool); });
    // Deny: an error result, and the next call asks again.
    const std::string denied = R"({"error":"The user did not allow the tool echo of fx to run."})";
    EXPECT_EQ(call(servers, "fx__echo", echo), denied);
    EXPECT_EQ(call(servers, "fx__echo", echo), denied);
    EXPECT_EQ(approver->asked().size(), 2u);
    // Always Allow: runs, is remembered, and is not asked again.
    approver->answer(Approval::AlwaysAllow);
    EXPECT_EQ(call(servers, "fx__echo", echo), R"({"content":"Echo: hi"})");
    EXPECT_EQ(call(servers, "fx__echo", echo), R"({"content":"Echo: hi"})");
    EXPECT_EQ(approver->asked().size(), 3u);
    EXPECT_EQ(remembered, (std::vector<std::pair<std::string, std::string>>{{config.id, "echo"}}));
    // Each tool is asked about on its own.
    approver->answer(Approval::Allow);
    EXPECT_EQ(call(servers, "fx__args"), R"({"content":"[\"normal\"]"})");
    EXPECT_EQ(approver->asked().size(), 4u);
    EXPECT_EQ(approver->asked()[3].tool_name, "args");

    // A question nobody answers ends with the turn's stop.
    servers.set_approver(std::make_shared<UnansweredApprover>());
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    EXPECT_EQ(call(servers, "fx__env", R"({"message":"HOME"})", stop.get_token()),
              R"({"error":"The call was stopped."})");
    stopper.join();
    servers.stop_all();

    // A later run takes the remembered choice from the settings.
    McpServerConfig remembered_config = config;
    remembered_config.always_allowed_tools = {"echo"};
    McpManager next;
    next.apply({remembered_config});
    ASSERT_EQ(settled(next)[0].phase, ServerPhase::Connected);
    EXPECT_EQ(call(next, "fx__echo", echo), R"({"content":"Echo: hi"})");
}

TEST(ToolServers, StoppingOrDisablingEndsAServerAndWhatItStarted) {
    test::TempDir dir;
    const auto pids_file = dir / "pids";
    McpServerConfig config = fixture_server("fx", "spawn_child", {{"MCP_FIXTURE_PIDS", pids_file}});
    McpManager servers;
    servers.apply({config});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);
    pid_t server = 0, child = 0;
    std::istringstream(test::read_text(pids_file)) >> server >> child;
    ASSERT_GT(server, 0);
    ASSERT_GT(child, 0);
    EXPECT_FALSE(has_ended(child));

    config.enabled = false;
    servers.apply({config});
    EXPECT_EQ(servers.statuses()[0].phase, ServerPhase::Off);
    EXPECT_TRUE(wait_until([&] { return has_ended(server) && has_ended(child); }));

    // Enabled again, then the program quits.
    std::filesystem::remove(pids_file);
    config.enabled = true;
    servers.apply({config});
    ASSERT_EQ(settled(servers)[0].phase, ServerPhase::Connected);
    std::istringstream(test::read_text(pids_file)) >> server >> child;
    servers.stop_all();
    EXPECT_TRUE(has_ended(server));
    EXPECT_TRUE(wait_until([&] { return has_ended(child); }));
    servers.apply({config});  // nothing starts after stop_all
    EXPECT_EQ(servers.statuses()[0].phase, ServerPhase::Off);
    EXPECT_TRUE(servers.tools()->tools.empty());
}

}  // namespace
}  // namespace quorvel::mcp
