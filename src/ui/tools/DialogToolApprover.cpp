/*
 * ask runs on a worker thread: it queues a lambda onto the UI thread that opens a
 * ToolApprovalDialog, then blocks on a shared Question until the dialog's answered signal fills in
 * the answer or the stop token fires. On stop, the asker marks the question withdrawn and queues a
 * second lambda that rejects the dialog if it is still alive. The shared_ptr keeps the Question
 * alive for whichever side finishes last.
 */
#include "ui/tools/DialogToolApprover.h"

#include <QApplication>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/app/quit.h"
#include "ui/bridge/gui_thread.h"
#include "ui/tools/ToolApprovalDialog.h"

namespace quorvel::ui {
namespace {

// One question between the asking thread and the UI thread.
struct Question {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<mcp::Approval> answer;
    bool withdrawn = false;               // the asker stopped waiting
    QPointer<ToolApprovalDialog> dialog;  // UI thread only
};

}  // namespace

DialogToolApprover::DialogToolApprover(std::function<QWidget*()> parent)
    : parent_(std::move(parent)) {}

mcp::Approval DialogToolApprover::ask(const mcp::ApprovalRequest& request, std::stop_token stop) {
    // Waiting on the UI thread would block the event loop that has to run the queued dialog, so it
    // denies instead.
    if (isQuitting() || isGuiThread()) return mcp::Approval::Deny;
    auto question = std::make_shared<Question>();
    // The application lives longer than any turn: quitting stops every turn before it ends.
    QMetaObject::invokeMethod(
        qApp,
        [question, request, parent = parent_] {
            {
                std::lock_guard lock(question->mutex);
                // The asker stopped before the dialog could open: nothing to show.
                if (question->withdrawn) return;
                if (isQuitting()) {
                    question->answer = mcp::Approval::Deny;
                    question->answered.notify_all();
                    return;
                }
            }
            auto* dialog = new ToolApprovalDialog(request, parent ? parent() : nullptr);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(dialog, &ToolApprovalDialog::answered, dialog,
                             [question](mcp::Approval approval) {
                                 std::lock_guard lock(question->mutex);
                                 // The first answer wins; later ones only notify again.
                                 if (!question->answer) question->answer = approval;
                                 question->answered.notify_all();
                             });
            question->dialog = dialog;
            dialog->open();
            dialog->raise();
            dialog->activateWindow();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(question->mutex);
    // Returns once an answer is set or stop is requested, whichever comes first.
    question->answered.wait(lock, stop, [&] { return question->answer.has_value(); });
    if (question->answer) return *question->answer;
    question->withdrawn = true;
    lock.unlock();
    // Stopped: the question is withdrawn.
    QMetaObject::invokeMethod(
        qApp,
        [question] {
            // The QPointer is null once the dialog has been deleted; rejecting denies into a
            // question nobody reads any more.
            if (question->dialog) question->dialog->reject();
        },
        Qt::QueuedConnection);
    return mcp::Approval::Deny;
}

}  // namespace quorvel::ui
