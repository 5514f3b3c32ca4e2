/*
 * Works out the settings and conversation paths from the environment and the home folder. It turns
 * titles into file-name parts by classifying each code point, using a UTF-8 C locale for anything
 * beyond ASCII.
 */
#include "core/state/paths.h"

#include <fmt/format.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdlib>

#include "core/text/utf8.h"

namespace quorvel {
namespace {

locale_t unicode_ctype() {
    // Created once. If newlocale fails it is null, and both checks then answer false for every
    // non-ASCII code point, which title_slug turns into "_".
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
    for (const char32_t c : decode_code_points(title)) {
        // The cut counts code points, not bytes: reading the 51st point stops the loop. The slug
        // therefore has at most 50 characters but may be longer in bytes.
        if (count++ == 50) break;
        if (c == '-' || c == '_' || is_unicode_alnum(c)) {
            // Only ASCII A-Z are lowered; other letters are kept as they are.
            append_code_point(slug, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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
