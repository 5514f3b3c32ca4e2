// The approval question of external tools asked with a ToolApprovalDialog: a chat turn's
// thread asks, the dialog opens on the UI thread over the window `parent` names, and the turn
// waits for the answer (or for its stop, which closes the dialog and denies).
//
// Example (start-up, once the main window exists):
//   servers->set_approver(std::make_shared<DialogToolApprover>([&window] { return &window; }));
#pragma once

#include <QWidget>

#include <functional>

#include "core/mcp/approval.h"

namespace quorvel::ui {

class DialogToolApprover final : public mcp::ToolApprover {
  public:
    /// `parent` runs on the UI thread and names the window the question opens over (may
    /// return nullptr).
    explicit DialogToolApprover(std::function<QWidget*()> parent);

    /// Never on the UI thread. Denies at once once quitting has begun.
    mcp::Approval ask(const mcp::ApprovalRequest& request, std::stop_token stop) override;

  private:
    std::function<QWidget*()> parent_;
};

}  // namespace quorvel::ui
