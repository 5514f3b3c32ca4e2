// The bar along the bottom of the main window: the message field and the Send button, which
// becomes Stop while the selected conversation's answer is on its way.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quorvel::ui {

class MessageField;

/// The message field ("Type a message...") and the button beside it, on the input bar's colour.
/// The bar is as tall as the field needs (50 px with one line at the default font); the button
/// stays beside the field's last line.
class InputBar final : public QWidget {
    Q_OBJECT
  public:
    explicit InputBar(QWidget* parent = nullptr);

    MessageField* field() const { return field_; }
    QPushButton* button() const { return button_; }

    /// Shows "Stop" (true) or "Send" (false) on the button.
    void setStopShown(bool stop);
    /// Whether the button shows "Stop".
    bool stopShown() const { return stopShown_; }
    /// Shows a one-line note above the field (plain text); an empty one hides it.
    void setNote(const QString& note);
    QLabel* note() const { return note_; }

  signals:
    /// The field asked to send (Return) or the button was clicked while it showed "Send".
    void sendRequested();
    /// The button was clicked while it showed "Stop".
    void stopRequested();

  private:
    MessageField* field_;
    QPushButton* button_;
    QLabel* note_;
    bool stopShown_ = false;
};

}  // namespace quorvel::ui
