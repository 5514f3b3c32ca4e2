#include "core/log.h"

#include "core/json/writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvel {

void write_text(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

void write_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_text(fd, line);
}

}  // namespace quorvel
