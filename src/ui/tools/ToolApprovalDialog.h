// The question before an external tool's first call in a run: which server, which tool, with
// which arguments (plain text), answered with "Allow" (the default, Return), "Always Allow" or
// "Deny" (also Escape and the close button).
#pragma once

#include <QDialog>

#include "core/mcp/approval.h"

class QPushButton;
class QPlainTextEdit;

namespace quorvel::ui {

class ToolApprovalDialog : public QDialog {
    Q_OBJECT
  public:
    /// Builds the question; show it with open() and wait for answered().
    explicit ToolApprovalDialog(const mcp::ApprovalRequest& request, QWidget* parent = nullptr);

    QPushButton* allowButton() const { return ui_.allow; }
    QPushButton* alwaysAllowButton() const { return ui_.alwaysAllow; }
    QPushButton* denyButton() const { return ui_.deny; }
    QPlainTextEdit* argumentsView() const { return ui_.arguments; }

  signals:
    /// The user's answer; sent once, when the dialog closes.
    void answered(mcp::Approval approval);

  private:
    void answer(mcp::Approval approval);

    bool answered_ = false;
    struct {
        QPushButton* allow = nullptr;
        QPushButton* alwaysAllow = nullptr;
        QPushButton* deny = nullptr;
        QPlainTextEdit* arguments = nullptr;
    } ui_;
};

}  // namespace quorvel::ui
