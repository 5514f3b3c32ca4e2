#include "core/mcp/stdio_transport.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/mcp/jsonrpc.h"
#include "core/text/line_splitter.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono_literals;

// How long ending the program waits after closing its input, and again after SIGTERM.
constexpr auto END_GRACE = 1000ms;
// After the program's output ends, how long its error output is still read (its last words
// belong in the log before the line that says it ended).
constexpr auto LAST_WORDS = 1000ms;
// How long a message sent without waiting may take to go into the pipe.
constexpr auto POST_LIMIT = 2000ms;
// The longest wait for the pipe before the stop token is looked at again.
constexpr auto WRITE_POLL = 100ms;
constexpr size_t READ_CHUNK = 64 * 1024;
// Error output is logged in lines of at most this many bytes.
constexpr size_t MAX_ERROR_LINE = 4096;

int wait_ms(Clock::duration d) {
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end this program. The
// signal is blocked on this thread while writing, and one the write raised is taken back.
class NoSigpipe {
  public:
    NoSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~NoSigpipe() {
        if (raised_ && !was_pending_) {
            const timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void raised() { raised_ = true; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
    bool raised_ = false;
};

// Writes the message and its line feed, waiting for room in the pipe until the deadline.
Status write_line(int fd, int wake_fd, std::string_view message, const SendOptions& options) {
    NoSigpipe guard;
    const size_t total = message.size() + 1;
    size_t done = 0;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < message.size())
            parts[count++] = {const_cast<char*>(message.data() + done), message.size() - done};
        parts[count++] = {const_cast<char*>("\n"), 1};
        const ssize_t n = writev(fd, parts, count);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) {
            guard.raised();
            return fail("the program no longer reads its input");
        }
        if (errno != EAGAIN)
            return fail(fmt::format("cannot write to the program: {}", std::strerror(errno)));
        if (options.stop.stop_requested()) return fail("stopped");
        const auto now = Clock::now();
        if (now >= options.deadline) return fail("the program did not read its input in time");
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        if (poll(fds, 2, wait_ms(std::min<Clock::duration>(WRITE_POLL, options.deadline - now))) >
                0 &&
            fds[1].revents)
            return fail("the connection is closed");
    }
    return {};
}

// The program's error output in lines for the log; an endless line is logged in parts.
class ErrorLines {
  public:
    template <class F>
    void feed(std::string_view piece, F&& on_line) {
        partial_.append(piece);
        size_t start = 0;
        for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(partial_.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty()) on_line(line);
        }
        partial_.erase(0, start);
        while (partial_.size() > MAX_ERROR_LINE) {
            on_line(std::string_view(partial_).substr(0, MAX_ERROR_LINE));
            partial_.erase(0, MAX_ERROR_LINE);
        }
    }
    template <class F>
    void finish(F&& on_line) {
        if (!partial_.empty()) on_line(std::string_view(partial_));
        partial_.clear();
    }

  private:
    std::string partial_;
};

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

StdioTransport::StdioTransport(StdioConfig config) : config_(std::move(config)) {}

StdioTransport::~StdioTransport() {
    close();
}

Status StdioTransport::open(TransportEvents events, std::stop_token) {
    events_ = std::move(events);
    std::vector<std::string> args{config_.program};
    args.insert(args.end(), config_.args.begin(), config_.args.end());
    auto child = ChildProcess::start(args, config_.env);
    if (!child) return fail(fmt::format("cannot start {}", child.error()));
    child_ = std::move(*child);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return fail(std::strerror(errno));
    reader_ = std::thread([this] { read_loop(); });
    return {};
}

Status StdioTransport::send(std::string_view message, const SendOptions& options) {
    if (message.find('\n') != std::string_view::npos) return fail("a message holds a line break");
    std::lock_guard lock(write_mutex_);
    if (!child_ || closing_) return fail("the connection is closed");
    return write_line(child_->input(), wake_fd_, message, options);
}

void StdioTransport::post(std::string message) {
    SendOptions options{Clock::now() + POST_LIMIT, {}, {}};
    if (Status s = send(message, options); !s && !closing_)
        log_line(config_.label, fmt::format("a message was not sent: {}", s.error()));
}

void StdioTransport::close() {
    if (closing_.exchange(true) || !child_) return;
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);  // wakes the reader and any waiting writer
    {
        std::lock_guard lock(write_mutex_);  // no write is under way while the program ends
        child_->end(END_GRACE);
    }
    if (reader_.joinable()) reader_.join();
    ::close(wake_fd_);
    wake_fd_ = -1;
}

void StdioTransport::closed(std::string why) {
    if (!closing_ && events_.on_closed) events_.on_closed(std::move(why));
}

void StdioTransport::read_loop() {
    LineSplitter messages(MAX_MESSAGE_BYTES);
    ErrorLines errors;
    const auto log_error_line = [this](std::string_view line) {
        log_limited(stderr_budget_, config_.label, line);
    };
    const auto deliver = [this](std::string_view line) {
        if (!is_blank(line) && !closing_) events_.on_message(line);
    };
    std::vector<char> buffer(READ_CHUNK);
    bool output_open = true;
    bool errors_open = true;
    Clock::time_point output_end{};
    while (output_open || errors_open) {
        int timeout = -1;
        if (!output_open) {
            const auto left = output_end + LAST_WORDS - Clock::now();
            if (left <= Clock::duration::zero()) break;
            timeout = wait_ms(left);
        }
        pollfd fds[3] = {{output_open ? child_->output() : -1, POLLIN, 0},
                         {errors_open ? child_->error_output() : -1, POLLIN, 0},
                         {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[2].revents) return;  // close() has begun
        if (fds[0].revents) {
            const ssize_t n = read(fds[0].fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (!messages.feed(std::string_view(buffer.data(), static_cast<size_t>(n)),
                                   deliver)) {
                    closed(fmt::format("the server sent a message larger than {} MiB",
                                       MAX_MESSAGE_BYTES >> 20));
                    return;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                output_open = false;
                output_end = Clock::now();
            }
        }
        if (fds[1].revents) {
            const ssize_t n = read(fds[1].fd, buffer.data(), buffer.size());
            if (n > 0)
                errors.feed(std::string_view(buffer.data(), static_cast<size_t>(n)),
                            log_error_line);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                errors_open = false;
        }
    }
    errors.finish(log_error_line);
    if (closing_) return;
    const auto exit = child_->wait_for(END_GRACE);
    closed(exit ? "the program " + *exit : "the program closed its standard output");
}

}  // namespace quorvel::mcp
