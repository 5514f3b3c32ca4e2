// A small busy sign: dots turning on a circle, 16 × 16, animated only while visible.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QWidget>

namespace quorvel::ui {

/// An endlessly turning ring of dots.
class BusySpinner : public QWidget {
    Q_OBJECT
  public:
    /// A 16 × 16 spinner drawn in `colour`.
    explicit BusySpinner(const QColor& colour, QWidget* parent = nullptr);

    /// Draws in `colour` from now on.
    void setColour(const QColor& colour);

    /// Whether the animation timer runs (it runs while the widget is visible).
    bool isSpinning() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QBasicTimer timer_;
    QColor colour_;
    int step_ = 0;
};

}  // namespace quorvel::ui
