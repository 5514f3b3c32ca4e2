#include "core/proc/child.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds EXIT_POLL{10};

// A pipe whose ends close on exec; `ours` is the end this program keeps (made non-blocking).
struct Pipe {
    int ours = -1;
    int theirs = -1;
    ~Pipe() {
        if (ours >= 0) close(ours);
        if (theirs >= 0) close(theirs);
    }
};

Status make_pipe(Pipe& p, bool child_reads) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    p.ours = child_reads ? fds[1] : fds[0];
    p.theirs = child_reads ? fds[0] : fds[1];
    fcntl(p.ours, F_SETFL, fcntl(p.ours, F_GETFL) | O_NONBLOCK);
    return {};
}

// This program's environment with the extra variables set.
Result<std::vector<std::string>> environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (const auto& [name, value] : extra)
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
            return fail(fmt::format("\"{}\" is not a valid environment variable name", name));
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (!extra.contains(name)) out.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string status_text(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return fmt::format("exited with status {}", info.si_status);
    return fmt::format("was killed by signal {}", info.si_status);
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(
    const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env) {
    if (args.empty() || args[0].empty()) return fail("no program given");
    auto env = environment(extra_env);
    if (!env) return env;
    Pipe in, out, err;
    for (auto [pipe, child_reads] : {std::pair{&in, true}, {&out, false}, {&err, false}})
        if (Status s = make_pipe(*pipe, child_reads); !s) return s;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.theirs, 0);
    posix_spawn_file_actions_adddup2(&actions, out.theirs, 1);
    posix_spawn_file_actions_adddup2(&actions, err.theirs, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so that ending it reaches whatever it starts; a clean signal state, since
    // the thread that starts it may have signals blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    auto argv = pointers(args);
    auto envp = pointers(*env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(fmt::format("{}: {} (os error {})", args[0], std::strerror(rc), rc));
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid, in.ours, out.ours, err.ours));
    in.ours = out.ours = err.ours = -1;
    return child;
}

ChildProcess::~ChildProcess() {
    end(std::chrono::milliseconds(200));
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void ChildProcess::close_input() {
    std::lock_guard lock(reap_mutex_);
    if (in_ >= 0) close(in_);
    in_ = -1;
}

std::optional<std::string> ChildProcess::exit_text() {
    std::lock_guard lock(reap_mutex_);
    if (exit_) return exit_;
    // Looked at, not reaped: while the ended child is not reaped its id stays reserved, so the
    // signals to its group in end() cannot reach a stranger that got the same number.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_)
        return std::nullopt;
    return status_text(info);
}

std::optional<std::string> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto text = exit_text()) return text;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(EXIT_POLL);
    }
}

std::string ChildProcess::end(std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(reap_mutex_);
        if (exit_) return *exit_;
    }
    close_input();
    const bool ended_by_itself = wait_for(grace).has_value();
    kill(-pid_, SIGTERM);  // what it started goes too
    if (!ended_by_itself) wait_for(grace);
    kill(-pid_, SIGKILL);
    std::lock_guard lock(reap_mutex_);
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 && errno == EINTR) {
    }
    exit_ = status_text(info);
    return *exit_;
}

}  // namespace quorvel
