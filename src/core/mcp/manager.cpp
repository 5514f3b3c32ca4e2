#include "core/mcp/manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/mcp/client.h"
#include "core/mcp/http_transport.h"
#include "core/mcp/log_budget.h"
#include "core/mcp/server_form.h"
#include "core/mcp/stdio_transport.h"
#include "core/mcp/tool_names.h"
#include "core/mcp/tool_result.h"
#include "core/net/url.h"
#include "core/text/utf8.h"

namespace quorvel::mcp {
namespace {

// What one external tool may weigh in every request it travels with.
constexpr size_t MAX_DESCRIPTION = 4096;
constexpr size_t MAX_SCHEMA = 64 * 1024;
// How much of a call's arguments the approval question shows.
constexpr size_t MAX_SHOWN_ARGUMENTS = 4096;

std::unique_ptr<Transport> default_transport(const McpServerConfig& c) {
    if (c.server_type == McpServerType::Local)
        return std::make_unique<StdioTransport>(StdioConfig{c.name, c.address, c.args, c.env});
    return std::make_unique<HttpTransport>(HttpConfig{c.name, c.address, c.api_key});
}

// Where a server is, for the log: the program, or the URL without its query and user part
// (either may hold a secret).
std::string where(const McpServerConfig& c) {
    if (c.server_type == McpServerType::Local) return "starting " + c.address;
    auto url = net::parse_url(c.address);
    return "connecting to " + (url ? url->origin() + url->pathname() : std::string("its URL"));
}

std::string status_error(const RequestError& e, std::chrono::milliseconds limit) {
    switch (e.kind) {
        case RequestError::Kind::TimedOut:
            return "no answer within " + limit_text(limit);
        case RequestError::Kind::Server:
            return fmt::format("the server reported an error: {}", e.message);
        default:
            return e.message;
    }
}

// The schema as a catalogue entry needs it: an object of type "object" with properties.
nlohmann::json parameters(nlohmann::json schema) {
    if (!schema.contains("type")) schema["type"] = "object";
    if (schema["type"] == "object" && !schema.contains("properties"))
        schema["properties"] = nlohmann::json::object();
    return schema;
}

std::string shown_arguments(const nlohmann::json& arguments) {
    const std::string text =
        arguments.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= MAX_SHOWN_ARGUMENTS) return text;
    return std::string(utf8_truncate(text, MAX_SHOWN_ARGUMENTS)) + "\n...";
}

}  // namespace

struct McpManager::Server {
    McpServerConfig config;
    ServerStatus status;
    std::shared_ptr<Client> client;  // while connecting or connected
    std::vector<ToolInfo> tools;     // while connected
    bool reconnect = false;
    bool tools_changed = false;
    bool lost = false;
    std::string lost_why;
    std::atomic<bool> done{false};  // its thread has finished
    std::condition_variable_any wake;
    std::jthread worker;
};

const ExternalTool* ExternalToolSet::find(std::string_view model_name) const {
    for (const ExternalTool& t : tools)
        if (t.model_name == model_name) return &t;
    return nullptr;
}

std::vector<ToolDefinition> ExternalToolSet::definitions(size_t max) const {
    std::vector<ToolDefinition> out;
    for (const ExternalTool& t : tools) {
        if (out.size() == max) {
            log_err("[MCP] {} external tools are not offered: a request holds at most {} tools",
                    tools.size() - max, MAX_OFFERED_TOOLS);
            break;
        }
        out.push_back({"function", {t.model_name, t.description, parameters(t.input_schema)}});
    }
    return out;
}

McpManager::McpManager() : McpManager(Options{}) {}

McpManager::McpManager(Options options)
    : options_(std::move(options)), tools_(std::make_shared<ExternalToolSet>()) {
    if (!options_.make_transport) options_.make_transport = default_transport;
}

McpManager::~McpManager() {
    stop_all();
}

void McpManager::on_status_changed(std::function<void(const ServerStatus&)> listener) {
    std::lock_guard lock(mutex_);
    status_listener_ = std::move(listener);
}

void McpManager::set_approver(std::shared_ptr<ToolApprover> approver) {
    std::lock_guard lock(mutex_);
    approver_ = std::move(approver);
}

void McpManager::on_always_allow(
    std::function<void(const std::string&, const std::string&)> remember) {
    std::lock_guard lock(mutex_);
    remember_ = std::move(remember);
}

std::shared_ptr<McpManager::Server> McpManager::find_locked(const std::string& id) const {
    for (const auto& s : servers_)
        if (s->config.id == id) return s;
    return nullptr;
}

std::vector<ServerStatus> McpManager::statuses() const {
    std::lock_guard lock(mutex_);
    std::vector<ServerStatus> out;
    for (const auto& s : servers_) out.push_back(s->status);
    return out;
}

std::shared_ptr<const ExternalToolSet> McpManager::tools() const {
    std::lock_guard lock(mutex_);
    return tools_;
}

void McpManager::set_status(Server& server, ServerStatus status) {
    std::function<void(const ServerStatus&)> listener;
    {
        std::lock_guard lock(mutex_);
        server.status = status;
        listener = status_listener_;
    }
    if (listener) listener(status);
}

void McpManager::apply(const std::vector<McpServerConfig>& configs) {
    std::vector<ServerStatus> announced;
    std::function<void(const ServerStatus&)> listener;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        std::erase_if(retiring_, [](const std::shared_ptr<Server>& s) {
            if (!s->done) return false;
            s->worker.join();  // over already
            return true;
        });
        std::vector<std::shared_ptr<Server>> next;
        std::vector<std::shared_ptr<Server>> to_start;
        const auto retire = [this](const std::shared_ptr<Server>& s) {
            if (!s->worker.joinable()) return;
            s->worker.request_stop();
            retiring_.push_back(s);
        };
        for (const McpServerConfig& c : configs) {
            if (std::any_of(next.begin(), next.end(),
                            [&](const auto& s) { return s->config.id == c.id; }))
                continue;  // an id given twice: the first one counts
            auto old = find_locked(c.id);
            if (old && old->config.enabled == c.enabled && same_connection(old->config, c)) {
                old->config = c;
                old->status.name = c.name;
                next.push_back(old);
                continue;
            }
            auto s = std::make_shared<Server>();  // the old one, if any, is retired below
            s->config = c;
            s->status = {c.id, c.name, c.enabled ? ServerPhase::Connecting : ServerPhase::Off,
                         0,    {},     {}};
            next.push_back(s);
            announced.push_back(s->status);
            if (c.enabled) to_start.push_back(s);
        }
        for (const auto& s : servers_)
            if (std::find(next.begin(), next.end(), s) == next.end()) retire(s);
        servers_ = std::move(next);
        rebuild_tools_locked();
        for (const auto& s : to_start)
            s->worker = std::jthread([this, s](std::stop_token stop) { run_server(s, stop); });
        listener = status_listener_;
    }
    if (listener)
        for (const ServerStatus& status : announced) listener(status);
}

void McpManager::reconnect(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto s = find_locked(id); s && s->worker.joinable()) {
        s->reconnect = true;
        s->wake.notify_all();
    }
}

void McpManager::stop_all() {
    std::vector<std::shared_ptr<Server>> all;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        all = servers_;
        all.insert(all.end(), retiring_.begin(), retiring_.end());
        for (const auto& s : all) s->worker.request_stop();
    }
    asked_.notify_all();
    // Every server ends at once; each takes at most about two seconds.
    for (const auto& s : all)
        if (s->worker.joinable()) s->worker.join();
    std::lock_guard lock(mutex_);
    retiring_.clear();
    for (const auto& s : servers_)
        s->status = {s->config.id, s->config.name, ServerPhase::Off, 0, {}, {}};
    tools_ = std::make_shared<ExternalToolSet>();
}

void McpManager::run_server(const std::shared_ptr<Server>& s, std::stop_token stop) {
    bool connect = true;
    while (!stop.stop_requested()) {
        if (connect) {
            connect = false;
            connect_server(*s, stop);
            continue;
        }
        std::unique_lock lock(mutex_);
        s->wake.wait(lock, stop, [&] { return s->reconnect || s->tools_changed || s->lost; });
        if (stop.stop_requested()) break;
        if (s->reconnect || s->lost) {
            const bool lost = !s->reconnect;
            const std::string why = s->lost_why;
            s->reconnect = s->lost = false;
            std::shared_ptr<Client> old = std::move(s->client);
            s->tools.clear();
            rebuild_tools_locked();
            lock.unlock();
            if (old) old->close();
            if (lost) {
                log_line(s->config.name, "the connection ended: " + why);
                set_status(*s, {s->config.id, s->config.name, ServerPhase::Failed, 0, why, {}});
            } else {
                connect = true;
            }
            continue;
        }
        s->tools_changed = false;
        lock.unlock();
        list_tools(*s, stop);
    }
    std::shared_ptr<Client> last;
    {
        std::lock_guard lock(mutex_);
        last = std::move(s->client);
        s->tools.clear();
        rebuild_tools_locked();
    }
    if (last) last->close();
    s->done = true;
}

bool McpManager::connect_server(Server& s, std::stop_token stop) {
    McpServerConfig config;
    {
        std::lock_guard lock(mutex_);
        config = s.config;
        s.tools_changed = s.lost = false;
    }
    set_status(s, {config.id, config.name, ServerPhase::Connecting, 0, {}, {}});
    if (config.server_type == McpServerType::Remote && !config.api_key && options_.stored_key) {
        auto key = options_.stored_key(config.id);
        if (!key) {
            const std::string why = "its key could not be read: " + key.error();
            log_line(config.name, why);
            set_status(s, {config.id, config.name, ServerPhase::Failed, 0, why, {}});
            return false;
        }
        config.api_key = std::move(*key);
    }
    log_line(config.name, where(config));
    auto client = std::make_shared<Client>(options_.make_transport(config),
                                           ClientOptions{config.name, options_.request_limit});
    client->on_tools_changed([this, &s] {
        std::lock_guard lock(mutex_);
        s.tools_changed = true;
        s.wake.notify_all();
    });
    client->on_closed([this, &s](const std::string& why) {
        std::lock_guard lock(mutex_);
        s.lost = true;
        s.lost_why = why;
        s.wake.notify_all();
    });
    {
        std::lock_guard lock(mutex_);
        s.client = client;
    }
    const auto failed = [&](const std::string& why) {
        {
            std::lock_guard lock(mutex_);
            s.client.reset();
        }
        client->close();
        {
            std::lock_guard lock(mutex_);
            s.lost = false;  // said already
        }
        if (stop.stop_requested()) return false;
        log_line(config.name, "could not connect: " + why);
        set_status(s, {config.id, config.name, ServerPhase::Failed, 0, why, {}});
        return false;
    };
    auto info = client->connect(stop);
    if (!info) return failed(status_error(info.error(), options_.request_limit));
    std::string server = info->name.empty() ? std::string() : info->name;
    if (!info->version.empty()) server += (server.empty() ? "" : " ") + info->version;
    {
        std::lock_guard lock(mutex_);
        s.status.server = server;
    }
    log_line(config.name,
             fmt::format("connected to {} (protocol {})", server.empty() ? "the server" : server,
                         info->protocol_version));
    if (!info->has_tools) {
        set_status(s, {config.id, config.name, ServerPhase::Connected, 0, {}, server});
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        s.tools_changed = false;  // the list about to be read is the new one
    }
    auto tools = client->list_tools(stop);
    if (!tools) return failed(status_error(tools.error(), options_.request_limit));
    std::erase_if(*tools, [&](const ToolInfo& t) {
        if (t.input_schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() <=
            MAX_SCHEMA)
            return false;
        log_line(config.name,
                 fmt::format("the tool {} is left out: its schema is larger than {} KiB", t.name,
                             MAX_SCHEMA / 1024));
        return true;
    });
    const size_t count = tools->size();
    {
        std::lock_guard lock(mutex_);
        s.tools = std::move(*tools);
        rebuild_tools_locked();
    }
    log_line(config.name, fmt::format("{} tool{}", count, count == 1 ? "" : "s"));
    set_status(s, {config.id, config.name, ServerPhase::Connected, count, {}, server});
    return true;
}

void McpManager::list_tools(Server& s, std::stop_token stop) {
    std::shared_ptr<Client> client;
    {
        std::lock_guard lock(mutex_);
        client = s.client;
    }
    if (!client) return;
    auto tools = client->list_tools(stop);
    if (!tools) {
        if (!stop.stop_requested())
            log_line(s.config.name, "the changed tool list could not be read: " +
                                        status_error(tools.error(), options_.request_limit));
        return;
    }
    const size_t count = tools->size();
    ServerStatus status;
    {
        std::lock_guard lock(mutex_);
        s.tools = std::move(*tools);
        rebuild_tools_locked();
        status = s.status;
    }
    log_line(s.config.name,
             fmt::format("the tool list changed: {} tool{}", count, count == 1 ? "" : "s"));
    status.tool_count = count;
    set_status(s, status);
}

void McpManager::rebuild_tools_locked() {
    std::vector<ServerToolNames> names;
    std::vector<const Server*> order;
    for (const auto& s : servers_) {
        if (s->tools.empty()) continue;
        ServerToolNames& entry = names.emplace_back();
        entry.server = s->config.name;
        for (const ToolInfo& t : s->tools) entry.tools.push_back(t.name);
        order.push_back(s.get());
    }
    const auto model_names = model_tool_names(names, {});
    auto set = std::make_shared<ExternalToolSet>();
    for (size_t i = 0; i < order.size(); ++i) {
        const Server& s = *order[i];
        for (size_t j = 0; j < s.tools.size(); ++j) {
            const ToolInfo& t = s.tools[j];
            std::string description = !t.description.empty() ? t.description : t.title;
            if (description.size() > MAX_DESCRIPTION)
                description = std::string(utf8_truncate(description, MAX_DESCRIPTION)) + "...";
            set->tools.push_back({model_names[i][j], s.config.id, s.config.name, t.name,
                                  std::move(description), t.input_schema});
        }
    }
    tools_ = std::move(set);
}

bool McpManager::approve(const ExternalTool& tool, const nlohmann::json& arguments,
                         std::stop_token stop, std::string& refusal) {
    const auto key = std::pair{tool.server_id, tool.tool_name};
    const auto allowed = [&] {
        if (allowed_.contains(key)) return true;
        auto s = find_locked(tool.server_id);
        if (!s) return false;
        const auto& always = s->config.always_allowed_tools;
        return std::find(always.begin(), always.end(), tool.tool_name) != always.end();
    };
    std::shared_ptr<ToolApprover> approver;
    {
        std::unique_lock lock(mutex_);
        // One question at a time; a call waiting meanwhile may find its answer given.
        if (!asked_.wait(lock, stop, [&] { return !asking_ || allowed(); })) {
            refusal = "The call was stopped.";
            return false;
        }
        if (allowed()) return true;
        approver = approver_;
        if (!approver) {
            refusal =
                "External tools need the user's approval, and this program has no way to "
                "ask for it.";
            return false;
        }
        asking_ = true;
    }
    const Approval answer = approver->ask(
        {tool.server_id, tool.server_name, tool.tool_name, shown_arguments(arguments)}, stop);
    const bool granted = answer != Approval::Deny && !stop.stop_requested();
    std::function<void(const std::string&, const std::string&)> remember;
    {
        std::lock_guard lock(mutex_);
        asking_ = false;
        if (granted) allowed_.insert(key);
        if (granted && answer == Approval::AlwaysAllow) {
            if (auto s = find_locked(tool.server_id)) {
                auto& always = s->config.always_allowed_tools;
                if (std::find(always.begin(), always.end(), tool.tool_name) == always.end())
                    always.push_back(tool.tool_name);
            }
            remember = remember_;
        }
    }
    asked_.notify_all();
    if (remember) remember(tool.server_id, tool.tool_name);
    if (stop.stop_requested()) {
        refusal = "The call was stopped.";
        return false;
    }
    if (!granted)
        refusal = fmt::format("The user did not allow the tool {} of {} to run.", tool.tool_name,
                              tool.server_name);
    return granted;
}

std::string McpManager::call(const ExternalTool& tool, std::string_view arguments,
                             std::stop_token stop) {
    // Unreadable arguments count as none, as for the built-in tools.
    auto parsed = json::parse_value(arguments);
    nlohmann::json args =
        parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
    std::string refusal;
    if (!approve(tool, args, stop, refusal)) return tool_error_text(refusal);
    std::shared_ptr<Client> client;
    std::string why = "it is no longer configured";
    {
        std::lock_guard lock(mutex_);
        if (auto s = find_locked(tool.server_id)) {
            if (s->status.phase == ServerPhase::Connected) client = s->client;
            why = s->status.phase == ServerPhase::Failed ? s->status.error
                  : s->status.phase == ServerPhase::Off  ? "it is switched off"
                                                         : "it is still connecting";
        }
    }
    if (!client)
        return tool_error_text(
            fmt::format("The tool server {} is not connected: {}.", tool.server_name, why));
    auto result = client->call_tool(tool.tool_name, args, stop);
    if (!result)
        return tool_error_text(describe(result.error(), tool.server_name, options_.request_limit));
    return tool_result_text(*result);
}

}  // namespace quorvel::mcp
