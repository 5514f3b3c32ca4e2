#include "core/log.h"

#include "core/json/writer.h"

#include <unistd.h>

#include <algorithm>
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

namespace {

// Where the authority that starts at `from` ends. Only what ends it for a URL parser ends it
// here (and a quote, as around a URL inside JSON): stopping earlier, at a space or a line
// break, could show part of a password.
size_t authority_end(std::string_view text, size_t from) {
    const size_t end = text.find_first_of("/?#\\\"", from);
    return end == std::string_view::npos ? text.size() : end;
}

// `text` with the userinfo of each authority replaced by "***".
std::string mask_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;  // where the next authority begins
    while (start <= text.size()) {
        const size_t end = authority_end(text, start);
        const std::string_view authority = text.substr(start, end - start);
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            out += "***";
            out += authority.substr(at);
        } else {
            out += authority;
        }
        // The ":" of a "://" may close the authority just handled ("http:" at the start).
        const size_t scheme_end = text.find("://", std::max(start, end > 0 ? end - 1 : end));
        if (scheme_end == std::string_view::npos) {
            out += text.substr(end);
            break;
        }
        out += text.substr(end, scheme_end + 3 - end);
        start = scheme_end + 3;
    }
    return out;
}

bool is_control_at(std::string_view text, size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // The C1 controls, U+0080 to U+009F, which some terminals obey.
    return byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80;
}

}  // namespace

std::string redact_urls(std::string_view text) {
    const std::string masked = mask_userinfo(text);
    std::string out;
    out.reserve(masked.size());
    for (size_t i = 0; i < masked.size(); ++i) {
        if (!is_control_at(masked, i)) {
            out += masked[i];
            continue;
        }
        const size_t length = static_cast<unsigned char>(masked[i]) == 0xC2 ? 2 : 1;
        for (size_t k = 0; k < length; ++k)
            out += fmt::format("%{:02X}", static_cast<unsigned char>(masked[i + k]));
        i += length - 1;
    }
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
