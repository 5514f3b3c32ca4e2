/*
 * The modal questions share one slot, current(), naming the dialog now open. askForText and
 * askToConfirm first call raiseOpenPrompt and give up when something is open; showAlert skips that
 * check. Each then runs its dialog through runAsOpenPrompt, which sets the slot for the length of
 * exec() and afterwards restores whatever was there before, so an alert shown over a prompt hands
 * the slot back to the prompt. openPrompt reads the slot.
 */
#include "ui/toolkit/prompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/toolkit/controls.h"

namespace quorvel::ui {
namespace {

const QString kTitle = QStringLiteral("Quorvel Desktop");

// The one open question; a QPointer so a dialog deleted with its parent clears it.
QPointer<QWidget>& current() {
    // A function-local static, built on first use.
    static QPointer<QWidget> open;
    return open;
}

// Brings the open question forward; true when there was one.
bool raiseOpenPrompt() {
    QWidget* open = current();
    if (!open) return false;
    open->raise();
    // Raising stacks it above other windows; activating also gives it keyboard focus.
    open->activateWindow();
    return true;
}

// Runs the dialog modally as the open question; restores the question that was open before
// (an alert can open over a prompt).
int runAsOpenPrompt(QDialog& dialog) {
    QPointer<QWidget> previous = current();
    current() = &dialog;
    // exec() runs a nested event loop until the dialog closes, so the slot is set for exactly that
    // time.
    const int answer = dialog.exec();
    // Restoring rather than clearing: when an alert over a prompt closes, the prompt is still
    // recorded as open.
    current() = previous;
    return answer;
}

QMessageBox* messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                        const QString& informative) {
    // The caller owns the box; both callers hold it in a unique_ptr.
    auto* box = new QMessageBox(icon, kTitle, message, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    // The informative text follows the box's format only when it is set as plain text too.
    for (auto* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return box;
}

// The dialog of askForText: message, informative line, field, Cancel and the accepting button.
class TextPrompt : public QDialog {
  public:
    TextPrompt(QWidget* parent, const PromptTexts& texts, const QString& initial)
        : QDialog(parent) {
        setWindowTitle(kTitle);
        auto* layout = new QVBoxLayout(this);
        auto* message = createLabel(texts.message, true, 13, this);
        message->setObjectName("promptMessage");
        auto* informative = createLabel(texts.informative, false, 11, this);
        informative->setObjectName("promptInformative");
        field = createTextField(QString(), false, this);
        field->setObjectName("promptField");
        // 300 × 24 is the design size; a larger font can grow only the height.
        setFixedSizeFitting(field, {300, 24});
        // The informative line names the field for assistive technology and becomes its buddy.
        nameAfterLabel(field, informative);
        field->setText(initial);
        // Selected, so typing replaces the initial text at once.
        field->selectAll();
        auto* buttons = new QDialogButtonBox(this);
        auto* cancel = createButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName("promptCancel");
        accept = createButton(texts.accept, this);
        accept->setObjectName("promptAccept");
        // Default so Enter accepts; Cancel, made by createButton, is not auto-default and never
        // takes the role.
        accept->setDefault(true);
        buttons->addButton(cancel, QDialogButtonBox::RejectRole);
        buttons->addButton(accept, QDialogButtonBox::AcceptRole);
        // The box emits accepted or rejected from the role each button was added with; these set
        // the dialog's result.
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(message);
        layout->addWidget(informative);
        layout->addWidget(field);
        layout->addWidget(buttons);
        // The dialog stays at its layout's size hint and cannot be resized.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        field->setFocus();
    }
    QLineEdit* field = nullptr;
    QPushButton* accept = nullptr;
};

}  // namespace

std::optional<QString> askForText(QWidget* parent, const PromptTexts& texts,
                                  const QString& initial) {
    // The open question is raised instead, and this one counts as cancelled.
    if (raiseOpenPrompt()) return std::nullopt;
    TextPrompt prompt(parent, texts, initial);
    if (runAsOpenPrompt(prompt) != QDialog::Accepted) return std::nullopt;
    // The text as typed, untrimmed; it may be empty.
    return prompt.field->text();
}

bool askToConfirm(QWidget* parent, const PromptTexts& texts, QMessageBox::Icon icon) {
    if (raiseOpenPrompt()) return false;
    std::unique_ptr<QMessageBox> box(messageBox(parent, icon, texts.message, texts.informative));
    auto* accept = box->addButton(texts.accept, QMessageBox::AcceptRole);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    accept->setObjectName("promptAccept");
    cancel->setObjectName("promptCancel");
    // Cancel must not take the default role when it gains focus.
    cancel->setAutoDefault(false);
    box->setDefaultButton(accept);
    box->setEscapeButton(cancel);
    runAsOpenPrompt(*box);
    // Escape presses the escape button, Cancel, so only a click on the accepting button gives
    // true.
    return box->clickedButton() == accept;
}

void showAlert(QWidget* parent, const QString& message, const QString& informative,
               QMessageBox::Icon icon) {
    std::unique_ptr<QMessageBox> box(messageBox(parent, icon, message, informative));
    auto* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ok->setObjectName("promptAccept");
    box->setDefaultButton(ok);
    // OK is both default and escape button, so Enter and Escape both dismiss the alert.
    box->setEscapeButton(ok);
    runAsOpenPrompt(*box);
}

QWidget* openPrompt() {
    return current();
}

}  // namespace quorvel::ui
