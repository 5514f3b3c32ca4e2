#include "core/proc/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running child is asked whether it has exited. Short enough that nobody waits
// for it noticeably; the child's own work takes far longer.
constexpr std::chrono::milliseconds EXIT_POLL{10};

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 != 0) return fmt::format("{} ms", d.count());
    return fmt::format("{} second{}", d.count() / 1000, d.count() == 1000 ? "" : "s");
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Starts the program with standard input and error on /dev/null, and standard output on
// `output` (or /dev/null when it is -1).
Result<pid_t> spawn(const std::vector<std::string>& args, int output) {
    if (args.empty() || args[0].empty()) return fail("no program given");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
    return pid;
}

// Reads what is in the pipe now, without waiting. Returns false at its end.
bool read_available(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Waits until the child exits or the deadline passes (then kills it), reading the pipe, when
// there is one, meanwhile. Returns the wait status.
Result<int> wait_for_exit(const std::vector<std::string>& args, pid_t pid,
                          std::chrono::milliseconds limit, int pipe_fd, std::string* output) {
    const auto deadline = Clock::now() + limit;
    bool pipe_open = pipe_fd >= 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR) return fail(std::strerror(errno));
        if (done == pid) {
            // What the child wrote before it exited is in the pipe; whatever holds the pipe
            // open now is not waited for.
            if (pipe_open) read_available(pipe_fd, *output);
            return status;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(fmt::format("{} did not finish within {}", args[0], duration_text(limit)));
        }
        const auto wait = std::min<Clock::duration>(EXIT_POLL, deadline - now);
        pollfd p{pipe_fd, POLLIN, 0};
        const int ready =
            poll(&p, pipe_open ? 1 : 0,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (ready > 0 && !read_available(pipe_fd, *output)) pipe_open = false;
    }
}

}  // namespace

Result<int> run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    auto pid = spawn(args, -1);
    if (!pid) return pid;
    auto status = wait_for_exit(args, *pid, limit, -1, nullptr);
    if (!status) return status;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

Result<ProgramResult> run_program_captured(const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);
    // Only our end: the child writes as it always does.
    fcntl(read_end.fd, F_SETFL, fcntl(read_end.fd, F_GETFL) | O_NONBLOCK);
    auto pid = spawn(args, write_end.fd);
    write_end.reset();  // the child holds its own copy; ours would keep the pipe from ending
    if (!pid) return pid;
    ProgramResult result;
    auto status = wait_for_exit(args, *pid, limit, read_end.fd, &result.output);
    if (!status) return status;
    if (WIFEXITED(*status)) result.exit_status = WEXITSTATUS(*status);
    return result;
}

}  // namespace quorvel
