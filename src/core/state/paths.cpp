#include "core/state/paths.h"

#include <fmt/format.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdlib>

namespace quorvel {
namespace {

// Decodes one UTF-8 sequence at text[i] (input is valid UTF-8) and advances i.
char32_t next_code_point(std::string_view text, size_t& i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len && i + k < text.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    return cp;
}

locale_t unicode_ctype() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_unicode_whitespace(char32_t c) {
    // The no-break spaces and NEL count as whitespace too, though the C library leaves them out.
    if (c == 0x85 || c == 0xA0 || c == 0x2007 || c == 0x202F) return true;
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return unicode_ctype() && iswspace_l(static_cast<wint_t>(c), unicode_ctype());
}

bool is_unicode_alnum(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return unicode_ctype() && iswalnum_l(static_cast<wint_t>(c), unicode_ctype());
}

}  // namespace

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

std::filesystem::path settings_path() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        base = xdg;
    } else if (auto home = home_dir(); !home.empty()) {
        base = home / ".config";
    } else {
        base = ".";
    }
    return base / "quorvel-desktop" / "settings.json";
}

std::filesystem::path conversations_dir() {
    auto home = home_dir();
    return (home.empty() ? std::filesystem::path(".") : home) / ".quorvel-desktop";
}

std::string title_slug(std::string_view title) {
    std::string slug;
    size_t count = 0;
    for (size_t i = 0; i < title.size() && count < 50; ++count) {
        const size_t start = i;
        const char32_t c = next_code_point(title, i);
        if (c == '-' || c == '_' || is_unicode_alnum(c)) {
            if (c >= 'A' && c <= 'Z')
                slug.push_back(static_cast<char>(c - 'A' + 'a'));
            else
                slug.append(title.substr(start, i - start));
        } else if (is_unicode_whitespace(c)) {
            slug.push_back('-');
        } else {
            slug.push_back('_');
        }
    }
    return slug;
}

std::filesystem::path conversation_file_path(const Conversation& conversation) {
    return conversations_dir() /
           fmt::format("{:04}-{}.json", conversation.file_number, title_slug(conversation.title));
}

}  // namespace quorvel
