#include "ui/toolkit/RoundedFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvel::ui {

RoundedFrame::RoundedFrame(QWidget* parent) : QWidget(parent) {}

void RoundedFrame::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void RoundedFrame::setBorder(qreal width, const QColor& colour) {
    borderWidth_ = width;
    borderColour_ = colour;
    update();
}

void RoundedFrame::setRadius(qreal radius) {
    radius_ = radius;
    update();
}

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the widget: its middle runs half a width in from the edge.
    const qreal inset = borderWidth_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, radius_, radius_);
    painter.fillPath(path, background_);
    if (borderWidth_ > 0) painter.strokePath(path, QPen(borderColour_, borderWidth_));
}

}  // namespace quorvel::ui
