// A conversation written out for the user: as Markdown to read, or as the very JSON the store
// keeps for it, to a file the user chose.
//
// Example:
//   const auto target = resolve_export_path("/home/me/Trip", ExportFormat::Markdown);
//   if (auto written = export_conversation(c, target.format, target.path); !written)
//       show(written.error());  // "Could not export "Trip": cannot create ..."
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/state/app_state.h"

namespace quorvel {

/// The two forms of an exported conversation.
enum class ExportFormat { Markdown, Json };

/// ".md" or ".json".
std::string_view extension_of(ExportFormat format);

/// The conversation as Markdown: "# Title", then for each message, oldest first, a heading
/// "## {label} ({local time})" with its role's label (role_label) and format_local_minute, a
/// blank line and the content as written. A title's line breaks become spaces; a code fence a
/// message leaves open is closed after it, so the next heading stays a heading.
std::string conversation_markdown(const Conversation& conversation);

/// The bytes of the export: conversation_markdown, or exactly what the store writes.
std::string export_text(const Conversation& conversation, ExportFormat format);

/// A file name (without extension) made from the title: characters that are unsafe in a file
/// name on common file systems become "_", surrounding blanks and dots go, at most 200 bytes;
/// "Conversation" when nothing is left.
std::string export_file_stem(std::string_view title);

/// Where to write and in which form.
struct ExportTarget {
    std::string path;
    ExportFormat format = ExportFormat::Markdown;
};

/// The form a typed extension names (".md", ".markdown", ".json", any case) wins over the
/// chosen one; without such an extension the chosen form's extension is added.
ExportTarget resolve_export_path(std::string path, ExportFormat chosen);

/// Writes the export to `path`, replacing any file there with a new one of mode 0600 (written
/// atomically: the old file stays whole if the write fails). The folder must exist. Fails with
/// "Could not export "{title}": {reason}".
Status export_conversation(const Conversation& conversation, ExportFormat format,
                           const std::filesystem::path& path);

}  // namespace quorvel
