// A program that runs alongside this one and talks over its standard streams: started without
// a shell in a process group of its own, with pipes to its standard input, output and error,
// and ended (with everything it started in its group) when it is no longer wanted.
//
// Example:
//   auto child = ChildProcess::start({"node", "server.js"}, {{"TOKEN", "x"}});
//   if (!child) log(child.error());
//   write(child->input(), ...); read(child->output(), ...);
//   child->end(std::chrono::seconds(1));   // also done by the destructor
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvel {

class ChildProcess {
  public:
    /// Starts `args[0]` (looked up on PATH when it holds no slash) with the arguments and this
    /// program's environment with `extra_env` added (replacing variables of the same name).
    /// Only the three pipes are passed on; no other descriptor of this program reaches it.
    static Result<std::unique_ptr<ChildProcess>> start(
        const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    /// Ends it as end() does with a short grace period.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    /// Our end of its standard input, output and error; non-blocking, closed on exec.
    int input() const { return in_; }
    int output() const { return out_; }
    int error_output() const { return err_; }

    /// Closes our end of its standard input: the polite way to ask a server to finish.
    void close_input();

    /// Its exit status text once it has ended ("exited with status 3", "was killed by signal
    /// 9"), without waiting; nothing while it runs.
    std::optional<std::string> exit_text();

    /// Waits up to `limit` for it to end; returns its exit status text when it did.
    std::optional<std::string> wait_for(std::chrono::milliseconds limit);

    /// Ends it: closes its input, waits `grace`, then sends SIGTERM to its process group,
    /// waits `grace` again, then SIGKILL; it is reaped in every case. Returns its exit text.
    std::string end(std::chrono::milliseconds grace);

  private:
    ChildProcess(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}

    pid_t pid_;
    int in_;
    int out_;
    int err_;
    std::mutex reap_mutex_;
    std::optional<std::string> exit_;  // set once reaped
};

}  // namespace quorvel
