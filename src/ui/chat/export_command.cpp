#include "ui/chat/export_command.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

#include "core/state/store.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/chat/MainWindow.h"
#include "ui/toolkit/prompts.h"
#include "ui/toolkit/text.h"

namespace quorvel::ui {
namespace {

const QString MARKDOWN_FILTER = QStringLiteral("Markdown (*.md)");
const QString JSON_FILTER = QStringLiteral("JSON (*.json)");

ExportPathAsker& currentAsker() {
    static ExportPathAsker asker = askExportPathWithDialog;
    return asker;
}

// Where the last export went, so that a series of exports needs one trip through the folders.
struct LastExport {
    QString folder;
    ExportFormat format = ExportFormat::Markdown;
};

LastExport& lastExport() {
    static LastExport last;
    return last;
}

QString suggestedPath(const std::string& title) {
    QString folder = lastExport().folder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    const std::string name =
        export_file_stem(title) + std::string(extension_of(lastExport().format));
    return QDir(folder).filePath(toQString(name));
}

}  // namespace

std::optional<ExportTarget> askExportPathWithDialog(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, QStringLiteral("Export Conversation"), suggested);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({MARKDOWN_FILTER, JSON_FILTER});
    const bool json = suggested.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    dialog.selectNameFilter(json ? JSON_FILTER : MARKDOWN_FILTER);
    // The dialog adds the extension itself where it can, so that its question about replacing
    // a file is asked about the file that will really be written.
    dialog.setDefaultSuffix(json ? QStringLiteral("json") : QStringLiteral("md"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) {
                         dialog.setDefaultSuffix(filter == JSON_FILTER ? QStringLiteral("json")
                                                                       : QStringLiteral("md"));
                     });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const ExportFormat chosen =
        dialog.selectedNameFilter() == JSON_FILTER ? ExportFormat::Json : ExportFormat::Markdown;
    return resolve_export_path(toUtf8(dialog.selectedFiles().front()), chosen);
}

ExportPathAsker setExportPathAsker(ExportPathAsker asker) {
    return std::exchange(currentAsker(), std::move(asker));
}

void exportTab(MainWindow& window, int index) {
    const std::string id = window.tabs()->conversationAt(index);
    if (id.empty()) return;
    const auto title = with_state_read(window.state(), [&id](const AppState& s) {
        const Conversation* c = find_conversation(s, id);
        return c ? std::optional(c->title) : std::nullopt;
    });
    if (!title) return;

    const auto target = currentAsker()(&window, suggestedPath(*title));
    if (!target) return;
    lastExport() = {QFileInfo(toQString(target->path)).absolutePath(), target->format};

    // Taken after the dialog (an answer may have arrived while it was open), off the UI thread:
    // messages not shown since start-up are read from their file, and the write waits for the
    // disk to confirm it (fsync).
    runOnWorker(
        &window,
        [state = window.state(), id, target = *target]() -> Status {
            read_messages(state, id);
            const auto conversation = with_state_read(state, [&id](const AppState& s) {
                const Conversation* c = find_conversation(s, id);
                return c ? std::optional(*c) : std::nullopt;
            });
            if (!conversation) return {};  // closed meanwhile: nothing to export
            return export_conversation(*conversation, target.format, target.path);
        },
        [&window](Status written) {
            if (!written)
                showAlert(&window, QStringLiteral("Export Failed"), toQString(written.error()),
                          QMessageBox::Warning);
        });
}

}  // namespace quorvel::ui
