// Careful file access for the program's own files: private folders, atomic replacement, and
// reading that cannot hang on odd entries or run away with huge ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

/// Files larger than this are not read.
inline constexpr uint64_t MAX_READ_BYTES = 256ull << 20;

/// Reads a regular file whole. Fails for directories, devices, pipes and files over
/// MAX_READ_BYTES, without blocking on any of them.
Result<std::string> read_regular_file(const std::filesystem::path& path);

/// As above, into `text`, whose storage is reused: reading many files into one string spares
/// an allocation (and fresh memory) per file. `text` is unspecified after a failure.
Status read_regular_file(const std::filesystem::path& path, std::string& text);

/// Creates `dir` and its missing ancestors with mode 0700, and keeps `dir` private
/// (keep_dir_private) when it exists already.
Status create_private_dirs(const std::filesystem::path& dir);

/// Narrows `dir` (not its ancestors) to mode 0700 when its group or others have any access,
/// with a log line saying so. Nothing to do when it is private already or does not exist.
Status keep_dir_private(const std::filesystem::path& dir);

/// Replaces `path` with `bytes` atomically: a temporary file (mode 0600) in the same folder is
/// written, flushed to disk and renamed over `path`. On failure the old file is left whole and
/// the temporary file removed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

/// Whether a file name is one of write_file_atomically's temporary names
/// (".NAME.tmp-XXXXXX"), which only a crash or a killed process leaves behind.
bool is_atomic_temp_name(std::string_view name);

/// Removes the temporary files of interrupted atomic writes from `dir` (regular files only;
/// failures are ignored).
void remove_left_over_temps(const std::filesystem::path& dir);

}  // namespace quorvel
