#include "core/mcp/program_servers.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/mcp/server_keys.h"
#include "core/state/store.h"

namespace quorvel::mcp {
namespace {

std::mutex slot_mutex;
std::shared_ptr<McpManager> slot;

}  // namespace

std::shared_ptr<McpManager> start_program_servers(const SharedState& state, SecretStore* secrets) {
    McpManager::Options options;
    if (secrets)
        options.stored_key =
            [secrets](const std::string& id) -> Result<std::optional<std::string>> {
            auto key = load_server_key(*secrets, id);
            if (!key) return fail(key.error().message());
            return std::move(*key);
        };
    auto servers = std::make_shared<McpManager>(std::move(options));
    servers->on_always_allow([weak = std::weak_ptr<GuardedState>(state)](
                                 const std::string& server_id, const std::string& tool) {
        if (auto s = weak.lock()) remember_always_allowed(s, server_id, tool);
    });
    servers->apply(
        with_state_read(state, [](const AppState& s) { return s.settings.mcp_servers; }));
    std::lock_guard lock(slot_mutex);
    slot = servers;
    return servers;
}

std::shared_ptr<McpManager> program_servers() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

void stop_program_servers() {
    std::shared_ptr<McpManager> servers;
    {
        std::lock_guard lock(slot_mutex);
        servers = std::move(slot);
    }
    if (servers) servers->stop_all();
}

void remember_always_allowed(const SharedState& state, const std::string& server_id,
                             const std::string& tool) {
    const auto settings = with_state_write(state, [&](AppState& s) -> std::optional<AppSettings> {
        for (McpServerConfig& server : s.settings.mcp_servers) {
            if (server.id != server_id) continue;
            auto& always = server.always_allowed_tools;
            if (std::find(always.begin(), always.end(), tool) == always.end())
                always.push_back(tool);
            return s.settings;
        }
        return std::nullopt;  // removed meanwhile
    });
    if (!settings) return;
    if (Status saved = save_settings(*settings); !saved)
        log_err("[STATE] Failed to save settings: {}", saved.error());
}

}  // namespace quorvel::mcp
