// A program started as a child process for a test, with the helpers to feed and read it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::test {

/// Starts the program at `path` with arguments `args` (args[0] first) and the environment `envp`,
/// stdin from /dev/null and stdout/stderr to the given files (-1: this process's). Returns its
/// process id, or -1 when it could not be started. The program is killed when the calling thread
/// ends, so a test that crashes takes its programs with it: left running, one would hold the
/// instance lock for the tests after it.
inline pid_t spawn_program(const std::string& path, const std::vector<std::string>& args,
                           char* const* envp, int out_fd = -1, int err_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Closed by a successful exec; a failed one writes to it first.
    int exec_failed[2];
    if (pipe2(exec_failed, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        // Signals as a desktop session hands them over, whatever the test runner inherited
        // (a background job ignores SIGINT, nohup SIGHUP).
        for (const int signo : {SIGHUP, SIGINT, SIGTERM}) signal(signo, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent) {
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in >= 0 && dup2(in, 0) >= 0 && (out_fd < 0 || dup2(out_fd, 1) >= 0) &&
                (err_fd < 0 || dup2(err_fd, 2) >= 0))
                execve(path.c_str(), argv.data(), envp);
        }
        const char failed = 1;
        (void)!write(exec_failed[1], &failed, 1);
        _exit(127);
    }
    close(exec_failed[1]);
    char failed = 0;
    ssize_t n;
    while ((n = read(exec_failed[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(exec_failed[0]);
    if (pid > 0 && n > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

/// A started child process; killed and reaped if the test leaves it running.
class Child {
  public:
    /// Starts args[0] with `env`, stdin from /dev/null and stdout/stderr to the given files;
    /// `keep_fd` stays open in the child (it must not be close-on-exec).
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          int out_fd = -1, int err_fd = -1, int keep_fd = -1) {
        (void)keep_fd;  // inherited: not close-on-exec
        std::vector<std::string> env_text;
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = spawn_program(args[0], args, envp.data(), out_fd, err_fd);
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
