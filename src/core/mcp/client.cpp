#include "core/mcp/client.h"

#include <fmt/format.h>

#include <iterator>
#include <set>

#include "core/text/utf8.h"

namespace quorvel::mcp {
namespace {

using Kind = RequestError::Kind;

RequestError error(Kind kind, std::string message) {
    return RequestError{kind, std::move(message), 0};
}

std::string text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A listed tool, or nothing when it has no usable name.
std::optional<ToolInfo> read_tool(const nlohmann::json& entry) {
    ToolInfo tool;
    tool.name = text_member(entry, "name");
    if (tool.name.empty() || tool.name.size() > 1024 || !is_valid_utf8(tool.name))
        return std::nullopt;
    tool.title = text_member(entry, "title");
    tool.description = text_member(entry, "description");
    auto schema = entry.find("inputSchema");
    if (schema != entry.end() && schema->is_object())
        tool.input_schema = *schema;
    else
        tool.input_schema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
    return tool;
}

bool is_supported(std::string_view version) {
    for (const char* v : PROTOCOL_VERSIONS)
        if (version == v) return true;
    return false;
}

}  // namespace

struct Client::Pending {
    bool done = false;
    Message message;
};

Client::Client(std::unique_ptr<Transport> transport, ClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

Client::~Client() {
    close();
}

void Client::close() {
    if (close_called_.exchange(true)) return;
    transport_->close();
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (closed_why_.empty()) closed_why_ = "the connection was closed";
    }
    answered_.notify_all();
}

bool Client::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void Client::closed(const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        closed_why_ = why;
    }
    answered_.notify_all();
    if (!close_called_ && closed_handler_) closed_handler_(why);
}

void Client::handle(std::string_view text) {
    auto message = read_message(text);
    if (!message) {
        log_limited(log_budget_, options_.label,
                    fmt::format("ignored output that is not a JSON-RPC message ({}): {}",
                                message.error(), utf8_truncate(text, 200)));
        return;
    }
    switch (message->kind) {
        case MessageKind::Result:
        case MessageKind::Error:
            answer(std::move(*message));
            return;
        case MessageKind::Request:
            // This client offers no capabilities; a ping is all a server may ask of it.
            if (message->method == "ping")
                transport_->post(result_text(message->id, nlohmann::json::object()));
            else
                transport_->post(error_text(message->id, METHOD_NOT_FOUND,
                                            "Method not found: " + message->method));
            return;
        case MessageKind::Notification:
            if (message->method == "notifications/tools/list_changed") {
                if (tools_changed_) tools_changed_();
            } else if (message->method == "notifications/message") {
                const nlohmann::json& p = message->params;
                const std::string level = text_member(p, "level");
                const auto data =
                    p.is_object() && p.contains("data") ? p["data"] : nlohmann::json();
                log_limited(log_budget_, options_.label,
                            fmt::format("{}: {}", level.empty() ? "log" : level,
                                        data.is_string() ? data.get<std::string>() : data.dump()));
            }
            return;
    }
}

void Client::answer(Message&& message) {
    if (message.id.is_null()) {
        log_limited(log_budget_, options_.label,
                    fmt::format("the server reported an error: {}", message.error_message));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = message.id.is_number_integer() ? pending_.find(message.id.get<int64_t>())
                                                 : pending_.end();
        if (it == pending_.end()) {
            log_limited(log_budget_, options_.label,
                        fmt::format("ignored an answer to no open request (id {})",
                                    utf8_truncate(message.id.dump(), 100)));
            return;
        }
        it->second->message = std::move(message);
        it->second->done = true;
        pending_.erase(it);
    }
    answered_.notify_all();
}

void Client::cancel(int64_t id, const char* reason) {
    transport_->post(
        notification_text("notifications/cancelled", {{"requestId", id}, {"reason", reason}}));
}

Result<nlohmann::json, RequestError> Client::request(const std::string& method,
                                                     const nlohmann::json& params,
                                                     std::stop_token stop) {
    return request_until(method, params, stop, Clock::now() + options_.request_limit);
}

Result<nlohmann::json, RequestError> Client::request_until(const std::string& method,
                                                           const nlohmann::json& params,
                                                           std::stop_token stop,
                                                           Clock::time_point deadline) {
    auto slot = std::make_shared<Pending>();
    int64_t id;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return error(Kind::Closed, closed_why_);
        id = next_id_++;
        pending_[id] = slot;
    }
    const SendOptions options{deadline, stop, [this, slot] {
                                  std::lock_guard lock(mutex_);
                                  return slot->done;
                              }};
    const Status sent = transport_->send(request_text(id, method, params), options);
    std::unique_lock lock(mutex_);
    if (sent) answered_.wait_until(lock, stop, deadline, [&] { return slot->done || closed_; });
    pending_.erase(id);
    if (slot->done) {
        Message& m = slot->message;
        if (m.kind == MessageKind::Error)
            return RequestError{Kind::Server, m.error_message, m.error_code};
        return std::move(m.result);
    }
    const bool was_closed = closed_;
    const std::string why = closed_why_;
    lock.unlock();
    // Initialize is the one request a client may not cancel.
    const bool may_cancel = method != "initialize" && !was_closed;
    if (stop.stop_requested()) {
        if (may_cancel) cancel(id, "The user stopped the request.");
        return error(Kind::Stopped, "stopped");
    }
    if (was_closed) return error(Kind::Closed, why);
    if (Clock::now() >= deadline) {
        if (may_cancel) cancel(id, "The request timed out.");
        return error(Kind::TimedOut, "no answer in time");
    }
    return error(Kind::Failed, sent ? "no answer" : sent.error());
}

Result<ServerInfo, RequestError> Client::connect(std::stop_token stop) {
    TransportEvents events{[this](std::string_view text) { handle(text); },
                           [this](std::string why) { closed(why); }};
    if (Status s = transport_->open(std::move(events), stop); !s) {
        closed(s.error());
        return error(Kind::Failed, s.error());
    }
    const nlohmann::json params = {
        {"protocolVersion", PROTOCOL_VERSIONS[0]},
        {"capabilities", nlohmann::json::object()},
        {"clientInfo",
         {{"name", "quorvel-desktop"}, {"title", "Quorvel Desktop"}, {"version", "0.1.0"}}}};
    auto result = request("initialize", params, stop);
    if (!result) return result.error_value();
    ServerInfo info;
    info.protocol_version = text_member(*result, "protocolVersion");
    if (!is_supported(info.protocol_version)) {
        close();
        return error(Kind::Failed,
                     fmt::format("the server speaks protocol revision \"{}\", which this program "
                                 "does not",
                                 utf8_truncate(info.protocol_version, 100)));
    }
    const nlohmann::json& server =
        result->contains("serverInfo") ? (*result)["serverInfo"] : nlohmann::json();
    info.name = text_member(server, "name");
    info.version = text_member(server, "version");
    const auto capabilities = result->find("capabilities");
    info.has_tools = capabilities != result->end() && capabilities->is_object() &&
                     capabilities->contains("tools");
    transport_->set_protocol_version(info.protocol_version);
    transport_->start_listening(stop);
    const SendOptions options{Clock::now() + options_.request_limit, stop, {}};
    if (Status s =
            transport_->send(notification_text("notifications/initialized", nullptr), options);
        !s)
        return error(stop.stop_requested() ? Kind::Stopped : Kind::Failed, s.error());
    return info;
}

Result<ToolPage, RequestError> read_tool_page(const nlohmann::json& result, size_t room) {
    const auto list = result.find("tools");
    if (list == result.end() || !list->is_array())
        return error(Kind::Failed, "the server's tool list holds no list of tools");
    ToolPage page;
    for (const nlohmann::json& entry : *list) {
        if (page.tools.size() == room) {
            page.cut = true;
            break;
        }
        if (auto tool = read_tool(entry))
            page.tools.push_back(std::move(*tool));
        else
            ++page.skipped;
    }
    page.next_cursor = text_member(result, "nextCursor");
    return page;
}

Result<std::vector<ToolInfo>, RequestError> Client::list_tools(std::stop_token stop) {
    // The whole list within one request's limit: a server that pages forever is cut off.
    const auto deadline = Clock::now() + options_.request_limit;
    std::vector<ToolInfo> tools;
    std::set<std::string> cursors;
    size_t skipped = 0;
    bool cut = false;
    std::optional<std::string> cursor;
    for (size_t page = 0; page < MAX_TOOLS; ++page) {
        nlohmann::json params = nlohmann::json::object();
        if (cursor) params["cursor"] = *cursor;
        auto result = request_until("tools/list", params, stop, deadline);
        if (!result) return result.error_value();
        auto read = read_tool_page(*result, MAX_TOOLS - tools.size());
        if (!read) return read.error_value();
        std::move(read->tools.begin(), read->tools.end(), std::back_inserter(tools));
        skipped += read->skipped;
        cut = read->cut;
        const std::string& next = read->next_cursor;
        if (cut || next.empty() || !cursors.insert(next).second) break;
        cursor = next;
    }
    if (skipped > 0)
        log_line(options_.label,
                 fmt::format("{} listed tools without a usable name were left out", skipped));
    if (cut)
        log_line(
            options_.label,
            fmt::format("the server lists more than {} tools; the rest were left out", MAX_TOOLS));
    return tools;
}

Result<nlohmann::json, RequestError> Client::call_tool(const std::string& name,
                                                       const nlohmann::json& arguments,
                                                       std::stop_token stop) {
    return request("tools/call", {{"name", name}, {"arguments", arguments}}, stop);
}

Result<nlohmann::json, RequestError> Client::ping(std::stop_token stop) {
    return request("ping", nullptr, stop);
}

std::string limit_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 != 0) return fmt::format("{} ms", d.count());
    return fmt::format("{} second{}", d.count() / 1000, d.count() == 1000 ? "" : "s");
}

std::string describe(const RequestError& e, const std::string& server,
                     std::chrono::milliseconds limit) {
    switch (e.kind) {
        case Kind::Stopped:
            return "The call was stopped.";
        case Kind::TimedOut:
            return fmt::format("The tool server {} did not answer within {}.", server,
                               limit_text(limit));
        case Kind::Closed:
            return fmt::format("The tool server {} is not connected: {}.", server, e.message);
        case Kind::Server:
            return fmt::format("The tool server {} reported an error: {} (code {}).", server,
                               e.message, e.code);
        case Kind::Failed:
            break;
    }
    return fmt::format("The tool server {} failed: {}.", server, e.message);
}

}  // namespace quorvel::mcp
