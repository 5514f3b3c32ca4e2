#include "ui/chat/BusySpinner.h"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>
#include <numbers>

namespace quorvel::ui {

namespace {
constexpr int DOTS = 8;
constexpr int FRAME_MS = 100;
}  // namespace

BusySpinner::BusySpinner(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(16, 16);
}

void BusySpinner::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const qreal ring = 5.5;
    for (int i = 0; i < DOTS; ++i) {
        // The leading dot is darkest; the ones behind it fade out.
        const int age = (step_ - i + DOTS) % DOTS;
        QColor dot = colour_;
        dot.setAlphaF(static_cast<float>(1.0 - 0.8 * age / (DOTS - 1)));
        painter.setBrush(dot);
        const double angle = 2 * std::numbers::pi * i / DOTS - std::numbers::pi / 2;
        const QPointF at = centre + QPointF(ring * std::cos(angle), ring * std::sin(angle));
        painter.drawEllipse(at, 1.6, 1.6);
    }
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    step_ = (step_ + 1) % DOTS;
    update();
}

void BusySpinner::showEvent(QShowEvent*) {
    timer_.start(FRAME_MS, this);
}

void BusySpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

}  // namespace quorvel::ui
