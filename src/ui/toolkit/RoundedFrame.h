// A plain widget drawn as a rounded rectangle with a background and a border: the frame of
// every bubble.
#pragma once

#include <QColor>
#include <QWidget>

namespace quorvel::ui {

/// A widget that paints a rounded rectangle (radius 16 unless changed) behind its children.
class RoundedFrame : public QWidget {
    Q_OBJECT
  public:
    /// A frame without background or border until they are set.
    explicit RoundedFrame(QWidget* parent = nullptr);

    /// The fill colour (alpha blends with what lies behind).
    void setBackground(const QColor& colour);
    /// The border's width in pixels (fractions are drawn antialiased) and colour.
    void setBorder(qreal width, const QColor& colour);
    /// The corner radius in pixels.
    void setRadius(qreal radius);

    QColor background() const { return background_; }
    qreal borderWidth() const { return borderWidth_; }
    QColor borderColour() const { return borderColour_; }
    qreal radius() const { return radius_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor background_ = Qt::transparent;
    QColor borderColour_ = Qt::transparent;
    qreal borderWidth_ = 0;
    qreal radius_ = 16;
};

}  // namespace quorvel::ui
