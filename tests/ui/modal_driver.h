// Acting on a modal window from inside the loop that shows it.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace quorvel::test {

/// Answers the next modal windows in turn: the i-th one that opens gets `answers[i]`, called
/// from inside its own loop. Counts what it met.
class ModalDriver {
  public:
    using Answer = std::function<void(QWidget&)>;
    explicit ModalDriver(std::vector<Answer> answers) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    int seen() const { return seen_; }

  private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == last_) return;
        // Keys go where a user's would only once the window is active; before that, the
        // window below could still take them as its shortcuts.
        if (QApplication::activeWindow() != modal) {
            modal->activateWindow();
            return;
        }
        last_ = modal;
        if (seen_ < static_cast<int>(answers_.size())) answers_[seen_](*modal);
        ++seen_;
    }
    std::vector<Answer> answers_;
    QTimer timer_;
    QWidget* last_ = nullptr;
    int seen_ = 0;
};

/// The button of a prompt or alert that accepts ("Create", "Delete", "OK").
inline QPushButton* acceptButton(QWidget& modal) {
    return modal.findChild<QPushButton*>("promptAccept");
}

/// Clicks the accepting button.
inline void accept(QWidget& modal) {
    acceptButton(modal)->click();
}

/// Clicks "Cancel".
inline void cancel(QWidget& modal) {
    modal.findChild<QPushButton*>("promptCancel")->click();
}

/// Types `text` into the prompt's field (replacing what it held) and accepts.
inline std::function<void(QWidget&)> typeAndAccept(QString text) {
    return [text](QWidget& modal) {
        modal.findChild<QLineEdit*>("promptField")->setText(text);
        accept(modal);
    };
}

/// All the visible label texts of a modal window, joined by newlines.
inline QString shownTexts(QWidget& modal) {
    QStringList texts;
    for (auto* label : modal.findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << label->text();
    return texts.join('\n');
}

}  // namespace quorvel::test
