// The on-disk store: loading the state at start-up, saving settings and conversations, and the
// operations that change the set of conversations (each touches the disk).
//
// Operations that take an AppState& are called with the state lock held for writing and do
// their file work while holding it.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "core/state/app_state.h"

namespace quorvel {

/// Builds the state from the files: settings (defaults when missing or unreadable) and every
/// readable conversation file, sorted by file number; the first is current. Never fails.
SharedState load_state();

struct StateLoad;

/// load_state on another thread, started at construction. get() joins in reading the files the
/// thread has not yet taken (a caller that would only wait helps instead) and returns the state
/// load_state would. get() is called at most once; destruction waits for the thread.
class BackgroundLoad {
  public:
    BackgroundLoad();
    ~BackgroundLoad();
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    SharedState get();

  private:
    std::unique_ptr<StateLoad> load_;
    std::future<void> listed_;
    std::thread worker_;
};

/// Writes the settings file (atomically, mode 0600, folders 0700).
Status save_settings(const AppSettings& settings);

/// Writes one conversation's file (atomically, mode 0600, folders 0700).
Status save_conversation(const Conversation& conversation);

/// Appends a new numbered conversation, makes it current and returns its id. Its number is one
/// above every number used on disk and in memory, so no two conversations share a file.
std::string new_conversation(AppState& state);

/// new_conversation with this title (only the title: nothing is written until its first save).
std::string new_conversation(AppState& state, std::string title);

/// Gives the conversation a new title and a new updated_at, moves its file to the new name and
/// saves it. Failures on disk are ignored.
void rename_conversation(AppState& state, std::string_view id, std::string title);

/// Removes the conversation and its file; when it was current, the first remaining one becomes
/// current. Failures on disk are ignored.
void delete_conversation(AppState& state, std::string_view id);

}  // namespace quorvel
