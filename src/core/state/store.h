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

/// load_state on another thread, started at construction, except that the messages are left in
/// their files (Conversation::unread): each file is still read whole and must be valid to be
/// kept, but only its title, times and message count stay in memory. get() joins in reading the
/// files the thread has not yet taken (a caller that would only wait helps instead) and returns
/// the state. get() is called at most once; destruction waits for the thread.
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

/// Writes one conversation's file (atomically, mode 0600, folders 0700). Messages it has not
/// read yet are read from their file first; when that fails, nothing is written. A file under
/// its name that holds another conversation (or is not a conversation at all) is never written
/// over: that fails with "NAME holds another conversation".
Status save_conversation(const Conversation& conversation);

/// Saves the conversation with that id, holding the lock for reading while it writes. When its
/// file name holds another conversation (a sync tool's copy can carry the same number and
/// title), it takes the next free number and a new updated_at first, with a "[SAVE]" log line,
/// so no file of another conversation is ever written over; the old name is left alone. True
/// when written, false when there is no such conversation. Called without the lock.
Result<bool> save_conversation(const SharedState& state, std::string_view id);

/// Brings the messages of a conversation loaded by BackgroundLoad into memory, from the file it
/// was loaded from; nothing when they already are. Call with the lock held for writing. A file
/// that is gone or no longer holds this conversation (changed outside the program) leaves it
/// without its stored messages; that is logged.
void read_messages(Conversation& conversation);

/// read_messages for the conversation with that id, reading the file outside the lock. Called
/// without the lock.
void read_messages(const SharedState& state, std::string_view id);

/// read_messages for every conversation, one file at a time, outside the lock.
void read_all_messages(const SharedState& state);

/// Appends a new numbered conversation, makes it current and returns its id. Its number is one
/// above every number used on disk and in memory, so no two conversations share a file.
std::string new_conversation(AppState& state);

/// new_conversation with this title (only the title: nothing is written until its first save).
std::string new_conversation(AppState& state, std::string title);

/// Gives the conversation a new title and a new updated_at, moves its file to the new name and
/// saves it (its messages read first), renumbered as above when the new name is taken. Only a
/// file that holds this conversation is removed. Failures on disk are ignored.
void rename_conversation(AppState& state, std::string_view id, std::string title);

/// Removes the conversation and its file (only when the file holds it); when it was current,
/// the first remaining one becomes current. Failures on disk are ignored.
void delete_conversation(AppState& state, std::string_view id);

}  // namespace quorvel
