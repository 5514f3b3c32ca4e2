#include "platform/linux/signal_pipe.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>

namespace quorvel {
namespace {

// The handler's only way to the pipe; a lock-free atomic is safe to read in a handler.
std::atomic<int> write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void write_signal(int signo) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe already holds more than enough to act on.
    (void)!::write(write_end.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signal_numbers) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    [[maybe_unused]] const int before = write_end.exchange(write_);
    assert(before == -1 && "one SignalPipe at a time");

    struct sigaction action {};
    action.sa_handler = write_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the other threads' system calls go on undisturbed
    for (const int signo : signal_numbers) {
        struct sigaction old {};
        if (::sigaction(signo, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        if (::sigaction(signo, &action, &old) == 0) replaced_.push_back({signo, old});
    }
}

SignalPipe::~SignalPipe() {
    for (const Replaced& r : replaced_) ::sigaction(r.signo, &r.old, nullptr);
    if (read_ < 0) return;
    write_end.store(-1);
    ::close(read_);
    ::close(write_);
}

std::optional<int> SignalPipe::take() {
    unsigned char byte = 0;
    ssize_t n;
    while ((n = ::read(read_, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) return std::nullopt;
    return byte;
}

const char* signal_name(int signo) {
    switch (signo) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "another signal";
    }
}

}  // namespace quorvel
