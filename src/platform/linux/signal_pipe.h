// Signals turned into something an event loop can wait for: the handler only writes the
// signal's number to a pipe (all a handler may safely do); the program reads it where it is
// safe to act, for example through a QSocketNotifier on the UI thread.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace quorvel {

/// Catches the given signals into a pipe while it lives; one at a time per process. A signal
/// that was ignored when the program started (nohup, a shell's background job) stays ignored.
/// Signals that arrive before anyone reads wait in the pipe.
///
/// Example:
///   SignalPipe caught({SIGTERM, SIGINT, SIGHUP});
///   // ... when caught.read_fd() is readable:
///   while (auto signo = caught.take()) quit_because(*signo);
class SignalPipe {
  public:
    explicit SignalPipe(std::initializer_list<int> signal_numbers);
    /// Puts back the handlers it replaced, then closes the pipe.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    /// The end to watch for reading; -1 when no pipe could be made (signals then act as before).
    int read_fd() const { return read_; }

    /// The next caught signal's number, without waiting; nothing when none is pending.
    std::optional<int> take();

  private:
    struct Replaced {
        int signo;
        struct sigaction old;
    };
    int read_ = -1;
    int write_ = -1;
    std::vector<Replaced> replaced_;
};

/// "SIGTERM", "SIGINT" or "SIGHUP" for log lines; "another signal" for any other.
const char* signal_name(int signo);

}  // namespace quorvel
