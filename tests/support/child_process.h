// A program started as a child process for a test, with the helpers to feed and read it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::test {

/// A started child process; killed and reaped if the test leaves it running.
class Child {
  public:
    /// Starts args[0] with `env`, stdin from /dev/null and stdout/stderr to the given files;
    /// `keep_fd` stays open in the child (it must not be close-on-exec).
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          int out_fd = -1, int err_fd = -1, int keep_fd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
        (void)keep_fd;  // inherited: not close-on-exec
        std::vector<std::string> env_text;
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { kill_now(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    /// The process id while the child runs, -1 once it has been reaped.
    pid_t pid() const { return pid_; }
    /// The exit status once the child has ended, -1 when a signal ended it, nothing until then.
    std::optional<int> exited() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    /// Ends the child with SIGKILL (a crash, as far as it can tell) and reaps it.
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

/// This process's environment as a map, to change and pass to a Child.
inline std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

/// Everything written to `fd` so far.
inline std::string readFile(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

/// An anonymous temporary file (already unlinked), for a child's output.
inline int tempFile() {
    char name[] = "/tmp/quorvel-program-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    return fd;
}

}  // namespace quorvel::test
