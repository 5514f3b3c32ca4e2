// The stdio transport: a local tool server is a program this one starts. Messages go to its
// standard input and come from its standard output, one per line; what it writes to standard
// error goes to the log, tagged "[MCP]" with the server's name.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mcp/log_budget.h"
#include "core/mcp/transport.h"
#include "core/proc/child.h"

namespace quorvel::mcp {

struct StdioConfig {
    std::string label;  ///< the server's name, for log lines
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  ///< added to this program's environment
};

/// The program is started by open() and ended by close() (standard input closed, then SIGTERM
/// and SIGKILL to its process group, a second apart). A line longer than MAX_MESSAGE_BYTES
/// ends the connection; so does the program closing its output or ending.
class StdioTransport final : public Transport {
  public:
    explicit StdioTransport(StdioConfig config);
    ~StdioTransport() override;

    Status open(TransportEvents events, std::stop_token stop) override;
    Status send(std::string_view message, const SendOptions& options) override;
    void post(std::string message) override;
    void close() override;

  private:
    void read_loop();
    void closed(std::string why);

    StdioConfig config_;
    TransportEvents events_;
    std::unique_ptr<ChildProcess> child_;
    std::mutex write_mutex_;
    int wake_fd_ = -1;
    std::atomic<bool> closing_{false};
    LogBudget stderr_budget_;
    std::thread reader_;
};

}  // namespace quorvel::mcp
