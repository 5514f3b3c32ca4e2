/*
 * Converts settings values to and from field text with charconv, which ignores the locale, and
 * checks the endpoint through the URL parser.
 */
#include "ui/prefs/settings_text.h"

#include <charconv>
#include <cmath>

// The one place the Preferences window reaches the URL parser.
#include "core/net/url.h"

namespace quorvel::ui {

std::string formatTemperature(float value) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return {};
    return std::string(buffer, end);
}

float readTemperature(std::string_view text) {
    // from_chars takes a leading "-" but not "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return FALLBACK_TEMPERATURE;
    }
    float value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // stop != end refuses trailing text such as "0.7x"; "1e39" is out of float range; "inf" and
    // "nan" parse but are not finite. Each of these gives 0.7.
    if (ec != std::errc{} || stop != end || !std::isfinite(value)) return FALLBACK_TEMPERATURE;
    return value;
}

std::string formatMaxTokens(std::optional<uint32_t> value) {
    return value ? std::to_string(*value) : std::string();
}

std::optional<uint32_t> readMaxTokens(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // The digit test refuses "-5" and "++5"; "4294967296" overflows uint32_t, and a failed or
    // partial read gives no limit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc{} || stop != end) return std::nullopt;
    return value;
}

Result<std::optional<std::string>> readEndpoint(std::string_view text) {
    if (text.empty()) return std::optional<std::string>{};
    auto url = net::parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return fail("The API endpoint must be an http or https URL.");
    // The client appends "/chat/completions": a trailing slash would double it, and so would an
    // address pasted whole from a server's documentation.
    std::string href = url->href();
    while (href.ends_with('/')) href.pop_back();
    constexpr std::string_view COMPLETIONS = "/chat/completions";
    // With a query or fragment present the text would not end in the path, so the suffix is
    // stripped only when both are absent; the slashes before it are stripped as well.
    if (!url->query && !url->fragment && href.ends_with(COMPLETIONS)) {
        href.resize(href.size() - COMPLETIONS.size());
        while (href.ends_with('/')) href.pop_back();
    }
    return std::optional<std::string>(std::move(href));
}

}  // namespace quorvel::ui
