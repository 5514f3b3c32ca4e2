// Exporting a conversation to a file the user picks, as Markdown or as its JSON: the save
// dialog, the write on a worker thread, and the alert when the write fails.
//
// Example (the tab context menu):
//   exportTab(window, index);
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "core/export/conversation_export.h"

class QWidget;

namespace quorvel::ui {

class MainWindow;

/// Asks where to export and in which form; `suggested` is a full path whose extension names
/// the form offered first. nullopt when the user cancels.
using ExportPathAsker =
    std::function<std::optional<ExportTarget>(QWidget* parent, const QString& suggested)>;

/// The save dialog "Export Conversation" with the filters "Markdown (*.md)" and
/// "JSON (*.json)": a typed ".md" or ".json" decides the form, otherwise the chosen filter
/// does and its extension is added.
std::optional<ExportTarget> askExportPathWithDialog(QWidget* parent, const QString& suggested);

/// Replaces what exportTab asks with (the save dialog by default); returns the one it
/// replaces. Tests put their own answer here: a save dialog cannot be driven headless.
ExportPathAsker setExportPathAsker(ExportPathAsker asker);

/// Asks where to export tab `index`'s conversation (named after its title, in the folder of
/// the last export, else the Documents folder), then writes it there off the UI thread. A
/// failed write shows "Export Failed" with the reason; success shows nothing.
void exportTab(MainWindow& window, int index);

}  // namespace quorvel::ui
