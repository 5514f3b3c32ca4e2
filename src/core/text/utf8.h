// UTF-8 decoding of outside bytes: invalid sequences become U+FFFD, and a sequence cut off at
// the end of one network piece can wait for the next.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The code points of `bytes`; each byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_code_points(std::string_view bytes);

/// One code point of a byte string and the bytes it takes.
struct CodePointAt {
    char32_t code_point;
    size_t length;
};

/// The code point that starts at `bytes[at]` (at < bytes.size()). A maximal invalid subsequence
/// reads as one U+FFFD over its bytes, as append_utf8_lossy replaces it.
CodePointAt decode_code_point(std::string_view bytes, size_t at);

/// Appends the UTF-8 form of a code point (surrogates become U+FFFD).
void append_code_point(std::string& out, char32_t cp);

/// Appends `bytes` to `out`, each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

/// The bytes decoded as UTF-8 with replacement (as append_utf8_lossy).
std::string utf8_lossy(std::string_view bytes);

/// Decodes a byte stream that arrives in pieces. A sequence that is incomplete at the end of a
/// piece (but may still become valid) is held back until the next piece.
class Utf8StreamDecoder {
  public:
    /// Appends the decoded text of `pending + piece` to `out`.
    void decode(std::string_view piece, std::string& out);
    /// The bytes held back (0 to 3).
    std::string_view pending() const { return pending_; }

  private:
    std::string pending_;
};

/// Length of the longest prefix of `bytes` that ends on a character boundary when the end may
/// cut a valid sequence in two: bytes.size() unless the last 1 to 3 bytes start a sequence that
/// could still be completed.
size_t complete_prefix_length(std::string_view bytes);

/// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that does not cut a
/// character in two.
std::string_view utf8_truncate(std::string_view text, size_t max_bytes);

}  // namespace quorvel
