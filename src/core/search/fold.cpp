#include "core/search/fold.h"

#include <algorithm>
#include <array>

#include "core/text/utf8.h"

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

// Appends the base letter(s) a table entry stands for.
void append_base(std::string& out, char base, char32_t cp) {
    switch (base) {
        case '.':
            append_code_point(out, cp);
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
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2)
        return append_code_point(out, cp + 0x20);                              // Greek
    if (cp == 0x3C2) return append_code_point(out, 0x3C3);                     // final sigma
    if (cp >= 0x410 && cp <= 0x42F) return append_code_point(out, cp + 0x20);  // Cyrillic А–Я
    if (cp >= 0x400 && cp <= 0x40F) return append_code_point(out, cp + 0x50);  // Ѐ–Џ
    append_code_point(out, cp);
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
        const auto [cp, length] = decode_code_point(text, i);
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
