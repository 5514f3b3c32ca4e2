// Folding text for search: case and Latin diacritics fall away, so "cafe" finds "Café" and
// "CAFÉ" finds "cafe". Works on UTF-8 from anywhere; invalid bytes never match a letter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// `text` folded: ASCII, Latin-1 Supplement, Latin Extended-A, Greek and basic Cyrillic letters
/// lower-cased; Latin letters with diacritics reduced to their base letters (é → e, Å → a,
/// ł → l); ligatures and the like spelt out (ß → ss, æ → ae, œ → oe, ĳ → ij, þ → th);
/// combining marks (U+0300–U+036F) dropped. Every other character stays as it is; invalid
/// UTF-8 becomes U+FFFD as the shown text has it (one per maximal invalid subsequence). The
/// result is valid UTF-8.
/// Example: fold_for_search("Ærøskøbing STRAßE") == "aeroskobing strasse".
std::string fold_for_search(std::string_view text);

/// Folded text together with where each of its bytes came from.
struct FoldedWithOrigin {
    std::string folded;
    /// origin[i]: the byte offset in the original text of the character that folded byte i
    /// came from; origin[folded.size()] is the original's size.
    std::vector<uint32_t> origin;
};

/// As fold_for_search, keeping the origin of every folded byte (for marking a match in the
/// original text). Texts longer than 4 GiB are not supported.
FoldedWithOrigin fold_for_search_with_origin(std::string_view text);

/// The byte range [begin, end) of the original text that folded bytes [folded_begin,
/// folded_end) came from; a character that folds to several bytes is covered whole, and
/// dropped combining marks that follow the last character are included.
struct OriginalRange {
    size_t begin = 0;
    size_t end = 0;
};
OriginalRange original_range(const FoldedWithOrigin& text, size_t folded_begin, size_t folded_end);

}  // namespace quorvel
