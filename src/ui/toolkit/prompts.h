// The small modal questions the window asks: a one-line text prompt, a yes/no confirmation and
// a plain alert. Each waits for its answer (the caller's flow needs it), all are titled
// "Quorvel Desktop" and show their texts as plain text, and at most one question is open at a
// time: asking while one is open brings that one forward and answers "cancelled".
//
// Example (a rename):
//   if (auto name = askForText(window, {"Rename Conversation", "Enter a new name:", "Rename"},
//                              currentTitle))
//       rename(*name);
#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

namespace quorvel::ui {

/// The texts of a question: the bold message, the line below it and the accepting button's
/// title (the other button is "Cancel").
struct PromptTexts {
    QString message;
    QString informative;
    QString accept;
};

/// Asks for one line of text in a 300 x 24 field filled with `initial` (selected, focused).
/// Returns the field's text as typed when accepted; nullopt when cancelled, closed, or when
/// another question was open already.
std::optional<QString> askForText(QWidget* parent, const PromptTexts& texts,
                                  const QString& initial);

/// Asks to confirm with the accepting button as the default. True only when accepted; false
/// when cancelled, closed, or when another question was open already.
bool askToConfirm(QWidget* parent, const PromptTexts& texts,
                  QMessageBox::Icon icon = QMessageBox::Question);

/// Shows a message with one "OK" button and returns when it is dismissed. Shown even while a
/// question is open: it reports something that has already happened.
void showAlert(QWidget* parent, const QString& message, const QString& informative,
               QMessageBox::Icon icon = QMessageBox::Information);

/// The question or alert open now, or nullptr.
QWidget* openPrompt();

}  // namespace quorvel::ui
