#include "core/state/store.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/log.h"
#include "core/state/files.h"
#include "core/state/paths.h"
#include "core/state/store_json.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

AppSettings load_settings() {
    const fs::path path = settings_path();
    remove_left_over_temps(path.parent_path());
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        log_err("[STATE] Loaded settings from disk");
        return {};
    }
    auto text = read_regular_file(path);
    if (!text) return {};
    auto settings = decode_settings(*text);
    if (!settings) return {};
    log_err("[STATE] Loaded settings from disk");
    return std::move(*settings);
}

bool has_json_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot, std::string::npos, ".json") == 0;
}

// Keeps one conversation per id, the most recently updated (the first listed on a tie): a
// rename whose old file could not be removed leaves two files with the same id.
void keep_newest_per_id(std::vector<Conversation>& list) {
    std::unordered_map<std::string, size_t> kept;  // id -> index in `unique`
    std::vector<Conversation> unique;
    for (Conversation& c : list) {
        auto [it, first] = kept.try_emplace(c.id, unique.size());
        if (first)
            unique.push_back(std::move(c));
        else if (c.updated_at > unique[it->second].updated_at)
            unique[it->second] = std::move(c);
    }
    list = std::move(unique);
}

// The conversations in the folder, sorted by number; nullopt when the folder exists but
// cannot be listed.
std::optional<std::vector<Conversation>> load_conversations() {
    const fs::path dir = conversations_dir();
    log_err("[LOAD] Looking for conversations in: {}", dir.string());
    std::vector<Conversation> list;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        log_err("[LOAD] Directory does not exist");
        return list;
    }
    fs::directory_iterator it(dir, ec);
    if (ec) {
        log_err("[STATE] Failed to load conversations: {}", ec.message());
        return std::nullopt;
    }
    remove_left_over_temps(dir);
    std::string text;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!has_json_extension(name)) continue;
        if (!read_regular_file(it->path(), text)) continue;
        auto conversation = decode_conversation(text);
        if (conversation) list.push_back(std::move(*conversation));
    }
    keep_newest_per_id(list);
    std::stable_sort(list.begin(), list.end(), [](const Conversation& a, const Conversation& b) {
        return a.file_number < b.file_number;
    });
    return list;
}

// The number formed by the first four bytes of a file name: four digits, or "+" and three.
std::optional<uint32_t> leading_number(const std::string& name) {
    if (name.size() < 4) return std::nullopt;
    size_t i = name[0] == '+' ? 1 : 0;
    uint32_t n = 0;
    for (; i < 4; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    return n;
}

uint32_t next_file_number(const AppState& state) {
    std::set<uint32_t> used;
    std::error_code ec;
    for (fs::directory_iterator it(conversations_dir(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (auto n = leading_number(it->path().filename().string())) used.insert(*n);
    }
    // Numbers held in memory count too: an unsaved conversation has no file yet.
    for (const Conversation& c : state.conversations) used.insert(c.file_number);
    const uint32_t highest = used.empty() ? 0 : *used.rbegin();
    if (highest < std::numeric_limits<uint32_t>::max()) return highest + 1;
    // One above the highest does not fit: the smallest number not in use (0 is the number of
    // implicitly made conversations).
    uint32_t n = 1;
    for (auto it = used.upper_bound(0); it != used.end() && *it == n; ++it) ++n;
    return n;
}

Status write_private(const fs::path& path, std::string_view bytes) {
    if (Status s = create_private_dirs(path.parent_path()); !s) return s;
    return write_file_atomically(path, bytes);
}

}  // namespace

SharedState load_state() {
    AppState state;
    state.settings = load_settings();
    if (auto list = load_conversations()) {
        state.conversations = std::move(*list);
        log_err("[STATE] Loaded {} conversations from disk", state.conversations.size());
        for (const Conversation& c : state.conversations)
            log_err("[STATE]   - {} ({})", c.title, c.id);
    }
    if (!state.conversations.empty())
        state.current_conversation_id = state.conversations.front().id;
    return make_shared_state(std::move(state));
}

Status save_settings(const AppSettings& settings) {
    return write_private(settings_path(), encode_settings(settings));
}

Status save_conversation(const Conversation& conversation) {
    return write_private(conversation_file_path(conversation), encode_conversation(conversation));
}

std::string new_conversation(AppState& state) {
    state.conversations.push_back(new_conversation_record(next_file_number(state)));
    state.current_conversation_id = state.conversations.back().id;
    return state.conversations.back().id;
}

std::string new_conversation(AppState& state, std::string title) {
    std::string id = new_conversation(state);
    state.conversations.back().title = std::move(title);
    return id;
}

void rename_conversation(AppState& state, std::string_view id, std::string title) {
    Conversation* c = find_conversation(state, id);
    if (!c) return;
    const fs::path old_path = conversation_file_path(*c);
    c->title = std::move(title);
    c->updated_at = now_utc();
    const fs::path new_path = conversation_file_path(*c);
    // The new file first: a failure at any step leaves one readable file for the conversation
    // (or two, of which loading keeps the newer).
    if (!save_conversation(*c) || old_path == new_path) return;
    std::error_code ec;
    fs::remove(old_path, ec);
}

void delete_conversation(AppState& state, std::string_view id) {
    const Conversation* c = find_conversation(state, id);
    if (!c) return;
    const std::string removed(id);  // `id` may view the record erased below
    const fs::path path = conversation_file_path(*c);
    state.conversations.erase(state.conversations.begin() + (c - state.conversations.data()));
    std::error_code ec;
    fs::remove(path, ec);
    if (state.current_conversation_id == removed) {
        if (state.conversations.empty())
            state.current_conversation_id.reset();
        else
            state.current_conversation_id = state.conversations.front().id;
    }
}

}  // namespace quorvel
