/*
 * Produces a conversation either as Markdown or as the store's JSON, works out a file stem and the
 * export path and form, and writes the file atomically. The Markdown path follows code fences in
 * each message. A fence a message leaves open is closed before the next "##" heading. heading_text
 * keeps the title on a single heading line and escapes a trailing "#" run.
 */
#include "core/export/conversation_export.h"

#include <fmt/format.h>

#include <optional>

#include "core/state/files.h"
#include "core/state/store_json.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

constexpr size_t MAX_STEM_BYTES = 200;

// An open code fence: its marker character and how many of them opened it.
struct Fence {
    char marker;
    size_t length;
};

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Follows one line through the fences: opens, closes or leaves `open` as it is.
void follow_fence(std::string_view line, std::optional<Fence>& open) {
    // Dropping the CR lets a CRLF closing fence still count as followed only by blanks.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t indent = line.find_first_not_of(' ');
    // An indent of more than three spaces does not make a fence line.
    if (indent == std::string_view::npos || indent > 3) return;
    const char marker = line[indent];
    if (marker != '`' && marker != '~') return;
    const size_t end = line.find_first_not_of(marker, indent);
    // The run of marker characters: for "  ````js", indent is 2, end is 6 and length is 4.
    const size_t length = (end == std::string_view::npos ? line.size() : end) - indent;
    if (length < 3) return;
    const std::string_view rest = line.substr(indent + length);
    if (open) {
        // Only the same marker closes a fence, at least as long and followed only by blanks, so an
        // open "````" is not closed by "```".
        if (marker == open->marker && length >= open->length && blank(rest)) open.reset();
    } else if (marker == '~' || rest.find('`') == std::string_view::npos) {
        open = Fence{marker, length};
    }
}

// The fence the text leaves open at its end, if any.
std::optional<Fence> open_fence_after(std::string_view text) {
    std::optional<Fence> open;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        follow_fence(text.substr(0, end), open);
        // The last line without a newline is followed too before the loop stops.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return open;
}

// The title on one heading line: line breaks (CR, LF, VT, FF, NEL, LS, PS) become spaces; a
// trailing run of "#" is escaped so that it is not taken for the heading's closing sequence.
std::string heading_text(std::string_view title) {
    std::string text;
    for (size_t i = 0; i < title.size(); ++i) {
        const char c = title[i];
        if (c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            text += ' ';
        } else if (title.substr(i, 2) == "\xC2\x85") {
            text += ' ';
            i += 1;
        } else if (title.substr(i, 3) == "\xE2\x80\xA8" || title.substr(i, 3) == "\xE2\x80\xA9") {
            text += ' ';
            i += 2;
        } else {
            text += c;
        }
    }
    const size_t first = text.find_first_not_of(" \t");
    // A title that is all blanks or empty becomes "Untitled".
    if (first == std::string::npos) return "Untitled";
    text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
    const size_t last_other = text.find_last_not_of('#');
    const size_t run = last_other == std::string::npos ? 0 : last_other + 1;
    // "Notes #" has run 6 after a space, so it becomes "Notes \#". "###" has run 0 and becomes
    // "\###". "C#" stays as it is because a non-blank comes before the run.
    if (run < text.size() && (run == 0 || text[run - 1] == ' ' || text[run - 1] == '\t'))
        text.insert(run, "\\");
    return text;
}

void append_message(std::string& out, const Message& message) {
    out += fmt::format("\n## {} ({})\n", role_label(message.role),
                       format_local_minute(message.timestamp));
    // An empty message gets its heading only.
    if (message.content.empty()) return;
    out += '\n';
    out += message.content;
    // Makes sure any closing fence starts on a line of its own.
    if (out.back() != '\n') out += '\n';
    if (const auto fence = open_fence_after(message.content)) {
        // Repeats the opener's marker and length, so "~~~~" is closed by "~~~~".
        out.append(fence->length, fence->marker);
        out += '\n';
    }
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        // Only ASCII letters are lowered; the suffixes passed in are already lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string_view trim_blanks_and_dots(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t.");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t.") + 1 - first);
}

}  // namespace

std::string_view extension_of(ExportFormat format) {
    return format == ExportFormat::Json ? ".json" : ".md";
}

std::string conversation_markdown(const Conversation& conversation) {
    std::string out = "# " + heading_text(conversation.title) + "\n";
    for (const Message& message : conversation.messages) append_message(out, message);
    return out;
}

std::string export_text(const Conversation& conversation, ExportFormat format) {
    return format == ExportFormat::Json ? encode_conversation(conversation)
                                        : conversation_markdown(conversation);
}

std::string export_file_stem(std::string_view title) {
    std::string stem;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the listed characters become "_". Bytes from 0x80 up pass
        // through, so UTF-8 text is kept.
        const bool unsafe = byte < 0x20 || byte == 0x7F ||
                            std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        stem += unsafe ? '_' : c;
    }
    std::string_view kept = trim_blanks_and_dots(stem);
    // A cut can leave dots or blanks at the end, so they are trimmed again after utf8_truncate.
    if (kept.size() > MAX_STEM_BYTES)
        kept = trim_blanks_and_dots(utf8_truncate(kept, MAX_STEM_BYTES));
    // For example, "..." trims to nothing and gives "Conversation".
    return kept.empty() ? "Conversation" : std::string(kept);
}

ExportTarget resolve_export_path(std::string path, ExportFormat chosen) {
    // When there is no "/", npos + 1 wraps to 0 and the whole path is the name. Only the last
    // component is checked.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    if (ends_with_ignoring_case(name, ".md") || ends_with_ignoring_case(name, ".markdown"))
        return {std::move(path), ExportFormat::Markdown};
    if (ends_with_ignoring_case(name, ".json")) return {std::move(path), ExportFormat::Json};
    // "/home/me/Trip" with Json chosen becomes "/home/me/Trip.json", and "notes.txt" with Markdown
    // becomes "notes.txt.md".
    path += extension_of(chosen);
    return {std::move(path), chosen};
}

Status export_conversation(const Conversation& conversation, ExportFormat format,
                           const std::filesystem::path& path) {
    if (auto written = write_file_atomically(path, export_text(conversation, format)); !written)
        return fail(
            fmt::format("Could not export \"{}\": {}", conversation.title, written.error()));
    return {};
}

}  // namespace quorvel
