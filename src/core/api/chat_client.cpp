#include "core/api/chat_client.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/net/http.h"
#include "core/text/charset.h"

namespace quorvel {
namespace {

// An optional text as a diagnostic: None, or Some("...") with special characters escaped.
std::string debug_optional(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (const char c : *value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out.push_back(c);
        }
    }
    return out + "\")";
}

const char* reason_phrase(long code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return nullptr;
    }
}

Status send_error(const EventSink& events, std::string message) {
    events(ErrorEvent{message});
    return fail(std::move(message));
}

}  // namespace

std::string status_text(long code) {
    const char* phrase = reason_phrase(code);
    return fmt::format("{} {}", code, phrase ? phrase : "<unknown status code>");
}

Status stream_chat(const ChatClient& client, std::string model, std::vector<ChatMessage> messages,
                   std::optional<float> temperature, std::optional<uint32_t> max_tokens,
                   std::optional<std::vector<ToolDefinition>> tools, const EventSink& events) {
    log_err("[API] Sending {} messages to Quorvel", messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        log_err("[API]   Message {}: role={}, has_content={}, has_tool_calls={}, tool_call_id={}",
                i, m.role, m.content.has_value(), m.tool_calls.has_value(),
                debug_optional(m.tool_call_id));
    }
    ChatRequest body{std::move(model),
                     std::move(messages),
                     temperature,
                     max_tokens,
                     true,
                     std::move(tools),
                     "auto"};

    net::Request request;
    request.method = "POST";
    request.url = client.base_url + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + client.api_key},
                       {"Content-Type", "application/json"}};
    request.body = encode_chat_request(body);
    request.limits.connect = client.connect_timeout;
    request.limits.silence = client.silence_timeout;
    log_err("[API] Making POST request to {}/chat/completions", client.base_url);

    // The head decides which of the two readers gets the body.
    long status = 0;
    bool success = false;
    std::string error_body;
    std::string charset;
    EventStreamReader reader(events);
    bool done = false;

    const auto on_head = [&](const net::ResponseHead& head) {
        log_err("[API] POST request completed");
        status = head.status;
        log_err("[API] Response status: {}", status_text(status));
        success = status >= 200 && status <= 299;
        if (success)
            log_err("[API] Starting to read stream");
        else
            charset = charset_of(head.header("content-type"));
        return true;
    };
    const auto on_data = [&](std::string_view piece) {
        if (!success) {
            error_body.append(piece);
            return true;
        }
        done = reader.feed(piece);
        return !done;  // after "[DONE]" the rest of the body is not read
    };

    const auto failure = net::perform(request, on_head, on_data);
    if (done) return {};
    if (!failure) {
        if (success) {
            reader.end_of_body();
            return {};
        }
    } else if (!failure->head_seen) {
        log_err("[API] POST request completed");
        return send_error(events, fmt::format("error sending request for url ({}): {}", request.url,
                                              failure->message));
    } else if (success) {
        return send_error(events,
                          fmt::format("error reading the response body: {}", failure->message));
    } else {
        error_body.clear();  // an error body that cannot be read counts as empty
    }
    const std::string text = decode_to_utf8(error_body, charset);
    log_err("[API] Error response: {}", text);
    return send_error(events, fmt::format("API error {}: {}", status_text(status), text));
}

}  // namespace quorvel
