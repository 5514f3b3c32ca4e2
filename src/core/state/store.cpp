#include "core/state/store.h"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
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

// The conversation files in the folder; nullopt when the folder exists but cannot be listed.
std::optional<std::vector<fs::path>> list_conversation_files() {
    const fs::path dir = conversations_dir();
    log_err("[LOAD] Looking for conversations in: {}", dir.string());
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        log_err("[LOAD] Directory does not exist");
        return files;
    }
    if (Status s = keep_dir_private(dir); !s) log_err("[STATE] {}", s.error());
    fs::directory_iterator it(dir, ec);
    if (ec) {
        log_err("[STATE] Failed to load conversations: {}", ec.message());
        return std::nullopt;
    }
    remove_left_over_temps(dir);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (has_json_extension(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
}

// The readable ones of `read`, one per id, sorted by number.
std::vector<Conversation> kept_conversations(std::vector<std::optional<Conversation>>& read) {
    std::vector<Conversation> list;
    list.reserve(read.size());
    for (auto& conversation : read)
        if (conversation) list.push_back(std::move(*conversation));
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

// The messages in `unread`'s file, as long as it still holds conversation `id`.
Result<std::vector<Message>> messages_in(const UnreadMessages& unread, std::string_view id) {
    auto text = read_regular_file(unread.file);
    if (!text) return text;
    auto conversation = decode_conversation(*text);
    if (!conversation) return conversation;
    if (conversation->id != id) return fail("the file now holds another conversation");
    return std::move(conversation->messages);
}

void take_messages(Conversation& conversation, Result<std::vector<Message>> messages) {
    if (messages)
        conversation.messages = std::move(*messages);
    else
        log_err("[STATE] Failed to read the messages of {}: {}", conversation.title,
                messages.error());
    conversation.unread.reset();
}

// Saves run under the state lock held for reading, so two threads (the deferred save and the
// quitting one) may save at once: deciding whose a file name is and writing it go together.
std::mutex conversation_writes;

// Whether the file at `path` may be replaced by conversation `id`'s: there is none, or it holds
// that conversation. A file that holds another or cannot be read as a conversation is left
// alone: it may be another conversation's, or something the user put there.
bool may_write(const fs::path& path, std::string_view id) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    auto text = read_regular_file(path);
    if (!text) return false;
    auto held = decode_conversation_leaving_messages(*text, path);
    return held && held->id == id;
}

Status write_conversation(const Conversation& conversation) {
    return write_private(conversation_file_path(conversation), encode_conversation(conversation));
}

// Brings in the messages not read yet, for a save: it fails, changing nothing, when they cannot
// be read, since a file written without them would lose them.
Status read_messages_for_save(Conversation& conversation) {
    if (!conversation.unread) return {};
    auto messages = messages_in(*conversation.unread, conversation.id);
    if (!messages) return messages;
    take_messages(conversation, std::move(messages));
    return {};
}

// Writes the conversation unless its file name holds another one: true when written.
Result<bool> save_if_free(const Conversation& conversation) {
    if (conversation.unread) {
        Conversation whole = conversation;
        if (Status read = read_messages_for_save(whole); !read) return read;
        return save_if_free(whole);
    }
    std::lock_guard writes(conversation_writes);
    if (!may_write(conversation_file_path(conversation), conversation.id)) return false;
    if (Status written = write_conversation(conversation); !written) return written;
    return true;
}

Error name_taken(const fs::path& path) {
    return fail(fmt::format("{} holds another conversation", path.filename().string()));
}

// Writes the conversation, first giving it the next free number when its file name holds
// another conversation. Called with the lock held for writing.
Status save_renumbering(AppState& state, Conversation& conversation) {
    std::lock_guard writes(conversation_writes);
    // Its messages go along to its new name.
    if (Status read = read_messages_for_save(conversation); !read) return read;
    for (int tries = 0; tries < 3; ++tries) {  // a number taken by a file made meanwhile
        const fs::path path = conversation_file_path(conversation);
        if (may_write(path, conversation.id)) return write_conversation(conversation);
        conversation.file_number = next_file_number(state);
        // Its file is renamed: newer than any copy left under another name.
        conversation.updated_at = now_utc();
        log_err("[SAVE] {} holds another conversation; conversation {} is written to {}",
                path.filename().string(), conversation.id,
                conversation_file_path(conversation).filename().string());
    }
    return name_taken(conversation_file_path(conversation));
}

// Removes the file only when it holds that conversation.
void remove_own_file(const fs::path& path, std::string_view id) {
    std::error_code ec;
    if (may_write(path, id)) fs::remove(path, ec);
}

}  // namespace

// One load of the state. The files are read by whichever threads call read_files, each
// taking the next file not yet taken, so a thread that would otherwise wait can help.
struct StateLoad {
    bool leave_messages = false;  // keep each file's outline only (Conversation::unread)
    AppSettings settings;
    std::optional<std::vector<fs::path>> files;  // nullopt: the folder cannot be listed
    std::vector<std::optional<Conversation>> read;
    std::atomic<size_t> next{0};

    void list() {
        settings = load_settings();
        files = list_conversation_files();
        if (files) read.resize(files->size());
    }

    void read_files() {
        if (!files) return;
        std::string text;  // one buffer for all the files this thread reads
        for (size_t i; (i = next.fetch_add(1)) < files->size();) {
            if (!read_regular_file((*files)[i], text)) continue;
            auto conversation = leave_messages
                                    ? decode_conversation_leaving_messages(text, (*files)[i])
                                    : decode_conversation(text);
            if (conversation) read[i] = std::move(*conversation);
        }
    }

    SharedState finish() {
        AppState state;
        state.settings = std::move(settings);
        if (files) {
            state.conversations = kept_conversations(read);
            log_err("[STATE] Loaded {} conversations from disk", state.conversations.size());
            for (const Conversation& c : state.conversations)
                log_err("[STATE]   - {} ({})", c.title, c.id);
        }
        if (!state.conversations.empty())
            state.current_conversation_id = state.conversations.front().id;
        return make_shared_state(std::move(state));
    }
};

SharedState load_state() {
    StateLoad load;
    load.list();
    load.read_files();
    return load.finish();
}

BackgroundLoad::BackgroundLoad() : load_(std::make_unique<StateLoad>()) {
    load_->leave_messages = true;
    std::promise<void> listed;
    listed_ = listed.get_future();
    try {
        worker_ = std::thread([load = load_.get(), listed = std::move(listed)]() mutable {
            load->list();
            listed.set_value();
            load->read_files();
        });
    } catch (const std::system_error&) {
        // No thread to be had: get() does all of it.
    }
}

BackgroundLoad::~BackgroundLoad() {
    // Unwanted after all (another instance runs): no more files are taken.
    load_->next.store(std::numeric_limits<size_t>::max() / 2);
    if (worker_.joinable()) worker_.join();
}

SharedState BackgroundLoad::get() {
    if (worker_.joinable()) {
        listed_.wait();
        load_->read_files();
        worker_.join();  // it may still be reading its last file
    } else {
        load_->list();
        load_->read_files();
    }
    return load_->finish();
}

Status save_settings(const AppSettings& settings) {
    return write_private(settings_path(), encode_settings(settings));
}

Status save_conversation(const Conversation& conversation) {
    auto saved = save_if_free(conversation);
    if (!saved) return saved;
    if (!*saved) return name_taken(conversation_file_path(conversation));
    return {};
}

Result<bool> save_conversation(const SharedState& state, std::string_view id) {
    {
        std::shared_lock lock(state->mutex);
        const Conversation* c = find_conversation(std::as_const(state->state), id);
        if (!c) return false;
        auto saved = save_if_free(*c);
        if (!saved || *saved) return saved;
    }
    // Its name is taken: a new number changes the conversation, which needs the write lock.
    std::unique_lock lock(state->mutex);
    Conversation* c = find_conversation(state->state, id);
    if (!c) return false;
    if (Status saved = save_renumbering(state->state, *c); !saved) return saved;
    return true;
}

void read_messages(Conversation& conversation) {
    if (conversation.unread)
        take_messages(conversation, messages_in(*conversation.unread, conversation.id));
}

void read_messages(const SharedState& state, std::string_view id) {
    auto unread = with_state_read(state, [id](const AppState& s) {
        const Conversation* c = find_conversation(s, id);
        return c ? c->unread : nullptr;
    });
    if (!unread) return;
    auto messages = messages_in(*unread, id);
    with_state_write(state, [&](AppState& s) {
        // Read by another thread meanwhile, or deleted: nothing to do.
        Conversation* c = find_conversation(s, id);
        if (c && c->unread == unread) take_messages(*c, std::move(messages));
    });
}

void read_all_messages(const SharedState& state) {
    const auto ids = with_state_read(state, [](const AppState& s) {
        std::vector<std::string> out;
        for (const Conversation& c : s.conversations)
            if (c.unread) out.push_back(c.id);
        return out;
    });
    for (const std::string& id : ids) read_messages(state, id);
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
    read_messages(*c);  // the old file is removed below
    const fs::path old_path = conversation_file_path(*c);
    c->title = std::move(title);
    c->updated_at = now_utc();
    // The new file first: a failure at any step leaves one readable file for the conversation
    // (or two, of which loading keeps the newer).
    if (!save_renumbering(state, *c) || old_path == conversation_file_path(*c)) return;
    remove_own_file(old_path, c->id);
}

void delete_conversation(AppState& state, std::string_view id) {
    const Conversation* c = find_conversation(state, id);
    if (!c) return;
    const std::string removed(id);  // `id` may view the record erased below
    const fs::path path = conversation_file_path(*c);
    state.conversations.erase(state.conversations.begin() + (c - state.conversations.data()));
    remove_own_file(path, removed);
    if (state.current_conversation_id == removed) {
        if (state.conversations.empty())
            state.current_conversation_id.reset();
        else
            state.current_conversation_id = state.conversations.front().id;
    }
}

}  // namespace quorvel
