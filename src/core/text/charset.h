// Decoding response bodies in the character set their Content-Type names.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when none.
/// Example: charset_of("text/html; Charset=\"ISO-8859-1\"") == "iso-8859-1".
std::string charset_of(std::string_view content_type);

/// `bytes` decoded from `charset` into UTF-8; invalid bytes become U+FFFD. An empty or unknown
/// charset is read as UTF-8. Latin-1 labels mean windows-1252, as on the web.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace quorvel
