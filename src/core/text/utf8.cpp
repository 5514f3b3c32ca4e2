#include "core/text/utf8.h"

#include <simdjson.h>

namespace quorvel {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

unsigned char byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Number of bytes of a well-formed sequence starting at s[i], or 0 when the bytes from i are
// invalid; `maximal` receives how many bytes form the maximal invalid subpart (at least 1).
// When the sequence runs past the end but is a valid prefix, returns 0 and sets `truncated`.
size_t sequence_length(std::string_view s, size_t i, size_t& maximal, bool& truncated) {
    truncated = false;
    maximal = 1;
    const unsigned char b0 = byte_at(s, i);
    if (b0 < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) {
            truncated = true;
            maximal = k;
            return 0;
        }
        const unsigned char b = byte_at(s, i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            maximal = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

CodePointAt decode_code_point(std::string_view s, size_t at) {
    size_t maximal;
    bool truncated;
    const size_t length = sequence_length(s, at, maximal, truncated);
    if (length == 0) return {0xFFFD, maximal};
    const unsigned char lead = byte_at(s, at);
    if (length == 1) return {lead, 1};
    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte_at(s, at + k) & 0x3F);
    return {cp, length};
}

std::u32string decode_code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = 0;
        bool ok = len > 0 && i + len <= s.size();
        if (ok) {
            cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
            for (size_t k = 1; k < len; ++k) {
                const auto c = static_cast<unsigned char>(s[i + k]);
                if ((c & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        out.append(bytes);
        return;
    }
    size_t i = 0, run = 0;
    while (i < bytes.size()) {
        size_t maximal;
        bool truncated;
        const size_t n = sequence_length(bytes, i, maximal, truncated);
        if (n > 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(REPLACEMENT);
        i += maximal;
        run = i;
    }
    out.append(bytes.substr(run));
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

size_t complete_prefix_length(std::string_view bytes) {
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const size_t i = n - back;
        const unsigned char b = byte_at(bytes, i);
        if (b < 0x80) return n;            // ASCII: nothing can be pending
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        size_t maximal;
        bool truncated;
        sequence_length(bytes, i, maximal, truncated);
        return truncated ? i : n;
    }
    return n;
}

void Utf8StreamDecoder::decode(std::string_view piece, std::string& out) {
    if (!pending_.empty()) {
        // Complete the held-back sequence with the first bytes of this piece.
        std::string joined = pending_;
        const size_t take = std::min<size_t>(piece.size(), 4 - pending_.size());
        joined.append(piece.substr(0, take));
        const size_t keep = complete_prefix_length(joined);
        if (keep == 0 && take == piece.size()) {
            pending_ = joined;  // still incomplete: the piece was tiny
            return;
        }
        // Decode just the joined sequence (plus whatever of `take` belongs to later characters).
        size_t maximal;
        bool truncated;
        size_t used = sequence_length(joined, 0, maximal, truncated);
        if (used == 0) used = maximal;  // invalid: replaced below
        append_utf8_lossy(out, std::string_view(joined).substr(0, used));
        piece.remove_prefix(used - pending_.size());
        pending_.clear();
    }
    const size_t complete = complete_prefix_length(piece);
    append_utf8_lossy(out, piece.substr(0, complete));
    pending_.assign(piece.substr(complete));
}

std::string_view utf8_truncate(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    while (end > 0 && (byte_at(text, end) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace quorvel
