// An exclusive advisory lock on a file (flock), held while its owner lives. The kernel drops
// the lock with the last open descriptor, so a crashed or killed holder never leaves a stale
// lock behind: the file may stay, but it no longer counts.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace quorvel {

/// A held lock on one file; moving it moves the hold, destroying it releases it.
class FileLock {
  public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    /// Opens `path` (created with mode 0600 if missing) and locks it without waiting. Nothing
    /// (nullopt) when another open file holds the lock; an error when the file cannot be opened
    /// or locked. The descriptor is close-on-exec, so programs we start never inherit the hold.
    static Result<std::optional<FileLock>> try_lock(const std::string& path);

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorvel
