#include "core/state/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace quorvel {
namespace {

// mkostemp replaces the six X by letters and digits.
constexpr std::string_view TEMP_SUFFIX = ".tmp-XXXXXX";

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
    return fail(
        fmt::format("{} {}: {} (os error {})", what, path.string(), std::strerror(err), err));
}

// Closes a file descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Status read_regular_file(const std::filesystem::path& path, std::string& text) {
    // O_NONBLOCK: opening a pipe must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return os_error("cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot stat", path, errno);
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    if (static_cast<uint64_t>(st.st_size) > MAX_READ_BYTES)
        return fail(fmt::format("{} is too large ({} bytes)", path.string(), st.st_size));
    text.clear();
    // Spare room at the end lets the JSON parser read the text in place.
    text.reserve(static_cast<size_t>(st.st_size) + 64);
    text.resize(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    while (true) {
        ssize_t n;
        if (filled < text.size()) {
            n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        } else {
            // Full as stat said: a small read tells the end from a file that has grown, without
            // making the buffer (and its copy) larger for the common case.
            char probe[4096];
            n = ::read(fd.get(), probe, sizeof probe);
            if (n > 0) text.append(probe, static_cast<size_t>(n));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot read", path, errno);
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        if (filled > MAX_READ_BYTES) return fail(fmt::format("{} is too large", path.string()));
    }
    text.resize(filled);
    return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    std::string text;
    if (Status s = read_regular_file(path, text); !s) return s.error();
    return text;
}

Status create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return os_error("cannot create", partial, errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return os_error("cannot create", dir, errno);
    if (!S_ISDIR(st.st_mode))
        return fail(fmt::format("cannot create {}: not a directory", dir.string()));
    return keep_dir_private(dir);
}

Status keep_dir_private(const std::filesystem::path& dir) {
    // Through one descriptor, so the folder checked is the folder changed.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? Status{} : os_error("cannot open", dir, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot stat", dir, errno);
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 077) == 0) return {};
    if (::fchmod(fd.get(), 0700) != 0) return os_error("cannot make private", dir, errno);
    log_err("[STATE] {} was open to others (mode {:04o}); it is now private (0700)", dir.string(),
            mode);
    return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // A leading dot and a non-.json ending keep a left-over temporary file out of every listing
    // the program reads; remove_left_over_temps clears such files away.
    std::string temp = path.parent_path().string();
    if (!temp.empty()) temp += '/';
    temp += '.';
    temp += path.filename().string();
    temp += TEMP_SUFFIX;
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    // Named after the file asked for: the temporary name means nothing to whoever reads this.
    if (fd.get() < 0) return os_error("cannot create", path, errno);
    auto abandon = [&](std::string_view what) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error(what, path, err);
    };
    if (!write_all(fd.get(), bytes)) return abandon("cannot write");
    if (::fsync(fd.get()) != 0) return abandon("cannot flush");
    if (::close(fd.release()) != 0) return abandon("cannot close");
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace");
    return {};
}

bool is_atomic_temp_name(std::string_view name) {
    const size_t random = TEMP_SUFFIX.size() - TEMP_SUFFIX.find('X');
    if (name.size() < 2 + TEMP_SUFFIX.size() || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - TEMP_SUFFIX.size());
    if (suffix.substr(0, suffix.size() - random) != TEMP_SUFFIX.substr(0, suffix.size() - random))
        return false;
    for (const char c : suffix.substr(suffix.size() - random))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

void remove_left_over_temps(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (is_atomic_temp_name(it->path().filename().string()) &&
            it->symlink_status(type_ec).type() == std::filesystem::file_type::regular)
            ::unlink(it->path().c_str());
    }
}

}  // namespace quorvel
