// One streamed completion request to the chat service.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/event_stream.h"
#include "core/api/wire.h"
#include "core/result.h"

namespace quorvel {

/// The chat service's API base URL (no trailing slash).
inline constexpr std::string_view API_BASE_URL = "https://api.quorvel.ai/v1";

/// Who to ask and with which key. Made afresh for every request.
struct ChatClient {
    std::string api_key;
    std::string base_url = std::string(API_BASE_URL);
    /// Give up when no connection is made within this time.
    std::chrono::milliseconds connect_timeout{30'000};
    /// Give up when the service sends nothing for this long (before or during the stream).
    std::chrono::milliseconds silence_timeout{300'000};
    /// The most one answer may make the program hold.
    StreamLimits stream_limits = {};
};

/// "200 OK", "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long code);

/// POSTs the request to `{base_url}/chat/completions` and reports the answer to `events`: Content
/// pieces, then ToolCalls (when "[DONE]" arrives with calls), then Done; or Error. Exactly one
/// of Done and Error is the last event. The returned error carries the same text as the Error
/// event. A stop request ends the request within about 100 ms with the Error
/// STOPPED_REQUEST_TEXT.
///
/// What the server sends is bounded: of an error response's body the first
/// MAX_ERROR_BODY_BYTES are read and shown, cut with "…(N bytes more)"; an answer passing the
/// client's stream_limits ends with a cut-off Error (see EventStreamReader) and is read no
/// further. The URL in log lines and messages shows no user name or password (redact_urls).
Status stream_chat(const ChatClient& client, std::string model, std::vector<ChatMessage> messages,
                   std::optional<float> temperature, std::optional<uint32_t> max_tokens,
                   std::optional<std::vector<ToolDefinition>> tools, const EventSink& events,
                   std::stop_token stop = {});

/// The text of the Error event of a request ended by its stop token.
inline constexpr std::string_view STOPPED_REQUEST_TEXT = "the request was stopped";

}  // namespace quorvel
