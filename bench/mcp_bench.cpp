// One call of the reference server's `echo` tool over stdio, from the tool call to its result
// as a turn makes it (execute_external_tool_call, then McpManager::call: the arguments read, the
// approval looked up, the request written, its answer read on the transport's thread and handed
// over, the result text made), against a bare round trip of the same JSON-RPC request to the same
// server from a tiny client of its own (write the line, read lines until the answer with its id).
// Both servers are started and initialized before the timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/mcp/manager.h"
#include "core/tools/dispatch.h"
#include "quiet_stderr.h"

extern char** environ;

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

const std::string SERVER = MCP_REFERENCE_SERVER;

// The tiny client: the server on two pipes, one request line out, lines in until its answer.
class BareClient {
  public:
    BareClient() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"node", SERVER.c_str(), "stdio", nullptr};
        if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        round_trip(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bare","version":"1"}}})",
            0);
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    ~BareClient() {
        close(to_);
        close(from_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    void send(const std::string& message) {
        const std::string line = message + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write");
    }

    // Sends the request and reads until the line that answers it.
    std::string round_trip(const std::string& request, int id) {
        send(request);
        const std::string marker = "\"id\":" + std::to_string(id) + "}";
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find(marker) != std::string::npos) return line;
                continue;
            }
            char chunk[65536];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("read");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

void BM_echo_bare_round_trip(benchmark::State& state) {
    BareClient client;
    int id = 1;
    for (auto _ : state) {
        const std::string request =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
            R"(,"method":"tools/call","params":{"arguments":{"message":"hi"},"name":"echo"}})";
        benchmark::DoNotOptimize(client.round_trip(request, id++));
    }
}
BENCHMARK(BM_echo_bare_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_echo_tool_call_through_the_client(benchmark::State& state) {
    bench::QuietStderr quiet;
    McpServerConfig config;
    config.id = config.name = "everything";
    config.address = "node";
    config.args = {SERVER, "stdio"};
    config.enabled = true;
    config.always_allowed_tools = {"echo"};
    mcp::McpManager servers;
    servers.apply({config});
    for (int i = 0; i < 6000 && servers.statuses()[0].phase != mcp::ServerPhase::Connected; ++i)
        std::this_thread::sleep_for(10ms);
    const auto tools = servers.tools();
    const mcp::ExternalTool* echo = tools->find("everything__echo");
    if (!echo) {
        state.SkipWithError("the reference server did not connect");
        return;
    }
    ToolCall call{"c1", "function", {"everything__echo", R"({"message":"hi"})"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(execute_external_tool_call(call, *echo, servers, {}));
}
BENCHMARK(BM_echo_tool_call_through_the_client)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
