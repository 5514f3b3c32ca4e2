#include "core/search/fold.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

// Base letters of U+00C0..U+00FF. '.' keeps the character (× and ÷); digits stand for two
// letters: 1 "ae", 2 "th", 3 "ss".
constexpr std::string_view LATIN1_SUPPLEMENT =
    "aaaaaa1ceeeeiiii"   // À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "dnooooo.ouuuuy23"   // Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaaaaa1ceeeeiiii"   // à á â ã ä å æ ç è é ê ë ì í î ï
    "dnooooo.ouuuuy2y";  // ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ

// Base letters of U+0100..U+017F; 4 stands for "ij", 5 for "oe".
constexpr std::string_view LATIN_EXTENDED_A =
    "aaaaaaccccccccdd"   // Ā ā Ă ă Ą ą Ć ć Ĉ ĉ Ċ ċ Č č Ď ď
    "ddeeeeeeeeeegggg"   // Đ đ Ē ē Ĕ ĕ Ė ė Ę ę Ě ě Ĝ ĝ Ğ ğ
    "gggghhhhiiiiiiii"   // Ġ ġ Ģ ģ Ĥ ĥ Ħ ħ Ĩ ĩ Ī ī Ĭ ĭ Į į
    "ii44jjkkklllllll"   // İ ı Ĳ ĳ Ĵ ĵ Ķ ķ ĸ Ĺ ĺ Ļ ļ Ľ ľ Ŀ
    "lllnnnnnnnnnoooo"   // ŀ Ł ł Ń ń Ņ ņ Ň ň ŉ Ŋ ŋ Ō ō Ŏ ŏ
    "oo55rrrrrrssssss"   // Ő ő Œ œ Ŕ ŕ Ŗ ŗ Ř ř Ś ś Ŝ ŝ Ş ş
    "ssttttttuuuuuuuu"   // Š š Ţ ţ Ť ť Ŧ ŧ Ũ ũ Ū ū Ŭ ŭ Ů ů
    "uuuuwwyyyzzzzzzs";  // Ű ű Ų ų Ŵ ŵ Ŷ ŷ Ÿ Ź ź Ż ż Ž ž ſ

static_assert(LATIN1_SUPPLEMENT.size() == 64 && LATIN_EXTENDED_A.size() == 128);

constexpr char32_t REPLACEMENT = 0xFFFD;

// The code point at the start of `s` and its length in bytes; an invalid sequence (bad lead,
// missing continuation, overlong, surrogate, beyond U+10FFFF) is U+FFFD of length 1.
std::pair<char32_t, size_t> decode(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return {REPLACEMENT, 1};
    }
    if (s.size() < length) return {REPLACEMENT, 1};
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {REPLACEMENT, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends the base letter(s) a table entry stands for.
void append_base(std::string& out, char base, char32_t cp) {
    switch (base) {
        case '.':
            append_utf8(out, cp);
            break;
        case '1':
            out += "ae";
            break;
        case '2':
            out += "th";
            break;
        case '3':
            out += "ss";
            break;
        case '4':
            out += "ij";
            break;
        case '5':
            out += "oe";
            break;
        default:
            out += base;
    }
}

// Appends the folded form of one (non-ASCII) code point.
void append_folded(std::string& out, char32_t cp) {
    if (cp >= 0xC0 && cp <= 0xFF) return append_base(out, LATIN1_SUPPLEMENT[cp - 0xC0], cp);
    if (cp >= 0x100 && cp <= 0x17F) return append_base(out, LATIN_EXTENDED_A[cp - 0x100], cp);
    if (cp >= 0x300 && cp <= 0x36F) return;              // combining marks: "e\u0301" is "é"
    if (cp == 0x1E9E) return append_base(out, '3', cp);  // ẞ
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return append_utf8(out, cp + 0x20);  // Greek
    if (cp == 0x3C2) return append_utf8(out, 0x3C3);                     // final sigma
    if (cp >= 0x410 && cp <= 0x42F) return append_utf8(out, cp + 0x20);  // Cyrillic А–Я
    if (cp >= 0x400 && cp <= 0x40F) return append_utf8(out, cp + 0x50);  // Ѐ–Џ
    append_utf8(out, cp);
}

constexpr std::array<char, 128> ASCII_LOWER = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return table;
}();

// Folds `text` into `out`; `origin` (when given) receives the source offset of each byte.
void fold_into(std::string_view text, std::string& out, std::vector<uint32_t>* origin) {
    out.reserve(out.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += ASCII_LOWER[b];
            if (origin) origin->push_back(static_cast<uint32_t>(i));
            ++i;
            continue;
        }
        const auto [cp, length] = decode(text.substr(i));
        const size_t before = out.size();
        append_folded(out, cp);
        if (origin) origin->insert(origin->end(), out.size() - before, static_cast<uint32_t>(i));
        i += length;
    }
}

}  // namespace

std::string fold_for_search(std::string_view text) {
    std::string out;
    fold_into(text, out, nullptr);
    return out;
}

FoldedWithOrigin fold_for_search_with_origin(std::string_view text) {
    FoldedWithOrigin result;
    result.origin.reserve(text.size() + 1);
    fold_into(text, result.folded, &result.origin);
    result.origin.push_back(static_cast<uint32_t>(text.size()));
    return result;
}

OriginalRange original_range(const FoldedWithOrigin& text, size_t folded_begin, size_t folded_end) {
    const size_t size = text.folded.size();
    folded_end = std::min(folded_end, size);
    folded_begin = std::min(folded_begin, folded_end);
    if (folded_begin == folded_end) return {text.origin[folded_begin], text.origin[folded_begin]};
    const uint32_t last = text.origin[folded_end - 1];
    size_t next = folded_end;
    while (next < size && text.origin[next] == last) ++next;
    return {text.origin[folded_begin], text.origin[next]};
}

}  // namespace quorvel
