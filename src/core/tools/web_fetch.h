// The web-fetch tool: one GET of a page, with the public-address guard (core/net/address_guard.h)
// when the restriction is on.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

inline constexpr std::string_view FETCH_USER_AGENT = "Quorvel-Desktop/0.1.0";
inline constexpr size_t FETCH_CONTENT_LIMIT = 1'048'576;

/// Checks the URL before it is fetched: it must parse and be http or https; with the
/// restriction on, its host must be, or resolve only to, allowed addresses. Returns the
/// failure message.
Status validate_url(std::string_view url, bool restrict_to_public_ips);

/// Fetches the URL as the URL parser serializes it: 10 s (`limit_seconds`) to the response
/// head, then as long again for the body, at most 10 redirects. With the restriction on, the
/// address of every connection (redirects included) is checked before anything is sent.
/// Returns the success object; its "final_url" is serialized the same way.
Result<nlohmann::json> fetch_url(std::string_view url, int limit_seconds,
                                 bool restrict_to_public_ips);

/// The whole tool: argument "url", validation, the fetch on a thread of its own, log lines.
Result<nlohmann::json> http_get_tool(const nlohmann::json& args, bool restrict_to_public_ips);

}  // namespace quorvel
