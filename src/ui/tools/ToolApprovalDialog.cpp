/*
 * The dialog shows the tool, its server and the raw arguments, and offers Deny, Always Allow and
 * Allow. Every way out, whether a button, Escape or the close button, goes through answer, which
 * emits answered once and then closes the dialog with Rejected for Deny and Accepted otherwise.
 */
#include "ui/tools/ToolApprovalDialog.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/prefs/page_parts.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {

ToolApprovalDialog::ToolApprovalDialog(const mcp::ApprovalRequest& request, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Quorvel Desktop");
    setFont(systemFont(13));
    setMinimumWidth(460);

    // fromStdString reads the concatenated std::strings as UTF-8.
    auto* message =
        createLabel(QString::fromStdString("Allow the tool “" + request.tool_name +
                                           "” of the server “" + request.server_name + "” to run?"),
                    true, 14, this);
    message->setObjectName("message");
    message->setWordWrap(true);
    auto* detail = createLabel("The model wants to call it with these arguments:", false, 13, this);
    detail->setWordWrap(true);

    ui_.arguments = new QPlainTextEdit(this);
    ui_.arguments->setObjectName("arguments");
    ui_.arguments->setReadOnly(true);
    ui_.arguments->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without focus the arguments are skipped by Tab, yet stay selectable with the mouse.
    ui_.arguments->setFocusPolicy(Qt::NoFocus);
    ui_.arguments->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // toQString drops NUL characters and replaces invalid UTF-8, so the whole argument text shows.
    ui_.arguments->setPlainText(toQString(request.arguments));
    ui_.arguments->setFixedHeight(140);
    ui_.arguments->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.arguments->setAccessibleName("Arguments");

    auto* hint = prefs_detail::hintLabel(
        "Allow lets this tool run until Quorvel Desktop quits; Always Allow also remembers "
        "the choice.",
        this);

    ui_.deny = createButton("Deny", this);
    ui_.deny->setObjectName("deny");
    ui_.alwaysAllow = createButton("Always Allow", this);
    ui_.alwaysAllow->setObjectName("alwaysAllow");
    ui_.allow = createButton("Allow", this);
    ui_.allow->setObjectName("allow");
    // No button is auto-default, so focus on Deny does not make Enter deny; the next step makes
    // Enter press Allow.
    for (QPushButton* b : {ui_.deny, ui_.alwaysAllow, ui_.allow}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
    }
    ui_.allow->setDefault(true);
    // On a dark palette the highlight behind Allow is darkened until its title reads.
    keepDefaultButtonReadable(ui_.allow);
    connect(ui_.allow, &QPushButton::clicked, this, [this] { answer(mcp::Approval::Allow); });
    connect(ui_.alwaysAllow, &QPushButton::clicked, this,
            [this] { answer(mcp::Approval::AlwaysAllow); });
    connect(ui_.deny, &QPushButton::clicked, this, [this] { answer(mcp::Approval::Deny); });
    // Escape and the close button deny.
    connect(this, &QDialog::rejected, this, [this] { answer(mcp::Approval::Deny); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(ui_.deny);
    // The stretch keeps Deny at the left, apart from the allowing buttons.
    buttons->addStretch();
    buttons->addWidget(ui_.alwaysAllow);
    buttons->addWidget(ui_.allow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(8);
    column->addWidget(message);
    column->addWidget(detail);
    column->addWidget(ui_.arguments);
    column->addWidget(hint);
    column->addSpacing(8);
    column->addLayout(buttons);
    ui_.allow->setFocus();
}

void ToolApprovalDialog::answer(mcp::Approval approval) {
    // done(Rejected) emits rejected, which calls answer(Deny) again; this guard keeps answered
    // from being emitted twice.
    if (answered_) return;
    answered_ = true;
    emit answered(approval);
    done(approval == mcp::Approval::Deny ? QDialog::Rejected : QDialog::Accepted);
}

}  // namespace quorvel::ui
