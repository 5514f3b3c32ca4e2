// Arbitrary bytes as a URL (and, after a NUL byte, a base URL). A parsed URL's serialization
// must parse again to the same serialization.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view base_text;
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        base_text = text.substr(nul + 1);
        text = text.substr(0, nul);
    }
    auto base = quorvel::net::parse_url(base_text);
    auto url = quorvel::net::parse_url(text, base ? &*base : nullptr);
    if (!url) return 0;
    const std::string href = url->href();
    auto again = quorvel::net::parse_url(href);
    if (!again || again->href() != href) std::abort();
    return 0;
}
