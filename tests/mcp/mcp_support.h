// What the tests of the tool-server client share: the servers they run (the reference server
// from npm, the fixture server of tests/fixtures) and small helpers to wait and record.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/mcp/approval.h"
#include "core/proc/child.h"
#include "core/state/app_state.h"

namespace quorvel::test {

using namespace std::chrono_literals;

inline const std::string FIXTURE_SERVER = std::string(QUORVEL_FIXTURES) + "/mcp_fixture_server.py";
inline const std::string REFERENCE_SERVER = MCP_REFERENCE_SERVER;

/// Waits until `done()` holds, looking every 20 ms; false when `limit` passed first. The
/// limits given are generous: these machines are often loaded.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// A folder removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/quorvel-mcp-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

/// A local server running the fixture in one of its modes.
inline McpServerConfig fixture_server(const std::string& name, const std::string& mode,
                                      std::map<std::string, std::string> env = {}) {
    McpServerConfig c;
    c.id = name + "-" + mode;
    c.name = name;
    c.server_type = McpServerType::Local;
    c.address = "python3";
    c.args = {FIXTURE_SERVER, mode};
    c.env = std::move(env);
    c.enabled = true;
    return c;
}

/// A local server running the reference server over stdio.
inline McpServerConfig reference_stdio_server(const std::string& name) {
    McpServerConfig c;
    c.id = name;
    c.name = name;
    c.server_type = McpServerType::Local;
    c.address = "node";
    c.args = {REFERENCE_SERVER, "stdio"};
    c.enabled = true;
    return c;
}

/// A loopback TCP port nobody listens on now.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

/// The reference server in its Streamable HTTP mode on a loopback port, for one test.
class ReferenceHttpServer {
  public:
    ReferenceHttpServer() : port_(free_port()) {
        auto child = ChildProcess::start({"node", REFERENCE_SERVER, "streamableHttp"},
                                         {{"PORT", std::to_string(port_)}});
        if (child) child_ = std::move(*child);
        if (!child_) return;
        // Its output is not needed, but a full pipe would stop it.
        for (int fd : {child_->output(), child_->error_output()})
            drains_.emplace_back([fd] {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                char buffer[4096];
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
            });
        ready_ = wait_until([this] { return accepts_connections(port_); });
    }
    ~ReferenceHttpServer() {
        if (child_) child_->end(1s);
        for (auto& t : drains_) t.join();
    }
    bool ready() const { return ready_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  private:
    int port_;
    std::unique_ptr<ChildProcess> child_;
    std::vector<std::thread> drains_;
    bool ready_ = false;
};

/// Answers every approval question with a fixed answer and remembers the questions.
class ScriptedApprover : public mcp::ToolApprover {
  public:
    explicit ScriptedApprover(mcp::Approval answer) : answer_(answer) {}
    mcp::Approval ask(const mcp::ApprovalRequest& request, std::stop_token) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(request);
        return answer_;
    }
    std::vector<mcp::ApprovalRequest> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    void answer(mcp::Approval a) {
        std::lock_guard lock(mutex_);
        answer_ = a;
    }

  private:
    mutable std::mutex mutex_;
    mcp::Approval answer_;
    std::vector<mcp::ApprovalRequest> asked_;
};

}  // namespace quorvel::test
