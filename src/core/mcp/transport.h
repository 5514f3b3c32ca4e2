// How messages travel between the client and one tool server: the interface each transport
// (a local program over its standard streams, a remote server over Streamable HTTP) offers.
// The client above it speaks JSON-RPC; a transport moves whole message texts.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::mcp {

using Clock = std::chrono::steady_clock;

/// What a transport reports to its client. Both are called on a thread of the transport or on
/// the thread inside send(); they must return quickly and must not call send().
struct TransportEvents {
    /// One message text from the server (not yet read as JSON), in the order received.
    std::function<void(std::string_view message)> on_message;
    /// The connection is over for good (the program ended, a message too large, the session
    /// ended by the server); the text says why. Not called for close().
    std::function<void(std::string why)> on_closed;
};

/// How one message is sent.
struct SendOptions {
    /// Sending gives up at this time.
    Clock::time_point deadline;
    /// Sending ends early (a failure) when this is triggered.
    std::stop_token stop;
    /// For a request: tells whether its answer has arrived, so that a transport whose reply
    /// stream ended early knows whether to resume it. Empty for notifications and answers.
    std::function<bool()> answered;
};

class Transport {
  public:
    virtual ~Transport() = default;

    /// Connects (starts the program); `events` are used from then on until close().
    virtual Status open(TransportEvents events, std::stop_token stop) = 0;

    /// Sends one message (a compact JSON text without line breaks). Messages the server sends
    /// meanwhile reach on_message, possibly before this returns (over HTTP, the answer to a
    /// request usually does).
    virtual Status send(std::string_view message, const SendOptions& options) = 0;

    /// Sends without waiting for it: a cancellation, an answer to the server. Failures are
    /// logged, not reported. May be called from inside on_message.
    virtual void post(std::string message) = 0;

    /// Called once the protocol version is agreed, before the rest of the session.
    virtual void set_protocol_version(std::string version) { (void)version; }

    /// Called after the initialize exchange, before the client says it is initialized: a
    /// transport that needs a separate channel for messages the server starts on its own (the
    /// listening stream of Streamable HTTP) opens it here.
    virtual void start_listening(std::stop_token stop) { (void)stop; }

    /// Ends the connection (ends the program, ends the session) within a few seconds; the
    /// events are not called any more once it returns. Safe to call more than once.
    virtual void close() = 0;
};

}  // namespace quorvel::mcp
