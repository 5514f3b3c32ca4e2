// What the look tests share: a dark desktop palette, a larger desktop font, windows of the
// program built over throw-away services, and measurements taken from real renders.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <map>
#include <string>
#include <vector>

#include "ui/toolkit/theme.h"

namespace quorvel::test {

/// A dark desktop palette as dark themes set it (Fusion's usual dark colours), with the link
/// colour left at Qt's default pure blue, as many dark palettes leave it.
inline QPalette darkDesktopPalette() {
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(Qt::white), grey(128, 128, 128);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, Qt::blue);
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(66, 66, 66));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, grey);
    return p;
}

/// Sets the application palette for a scope and puts the one before back afterwards.
class PaletteScope {
  public:
    explicit PaletteScope(const QPalette& palette) : before_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PaletteScope() { QApplication::setPalette(before_); }

  private:
    QPalette before_;
};

/// Scales the application font for a scope, as a larger desktop font would.
class FontScope {
  public:
    explicit FontScope(double scale) : before_(QApplication::font()) {
        QFont larger = before_;
        if (larger.pixelSize() > 0)
            larger.setPixelSize(static_cast<int>(larger.pixelSize() * scale));
        else
            larger.setPointSizeF(larger.pointSizeF() * scale);
        QApplication::setFont(larger);
    }
    ~FontScope() { QApplication::setFont(before_); }

  private:
    QFont before_;
};

/// The colours a render shows in an area: the commonest one (the background) and the one
/// that stands out from it most (the ink of the text drawn there).
struct Inked {
    QColor background;
    QColor ink;
    double contrast() const { return ui::contrastRatio(background, ink); }
};

/// Measures `area` (in the widget's logical coordinates) of a render of `widget`.
inline Inked measureInk(QWidget* widget, const QRect& area) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPointF(area.topLeft()).toPoint() * ratio, area.size() * ratio);
    std::map<QRgb, int> counts;
    const QRect inside = pixels.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto [rgb, n] : counts)
        if (n > most) most = n, background = rgb;
    Inked result{QColor(background), QColor(background)};
    for (auto [rgb, n] : counts)
        if (ui::contrastRatio(QColor(rgb), result.background) > result.contrast())
            result.ink = QColor(rgb);
    return result;
}

/// The area a widget covers inside `ancestor`.
inline QRect areaIn(QWidget* ancestor, QWidget* widget) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

/// Every shown label, button, check box, field, choice and tab of `window` whose text does not
/// fit inside the room its widget gives it, described as "Kind 'text': needs WxH, has WxH".
inline std::vector<std::string> clippedTexts(QWidget* window) {
    std::vector<std::string> clipped;
    auto check = [&](QWidget* w, const QString& text, QSize needed, QRect room) {
        if (needed.width() <= room.width() && needed.height() <= room.height()) return;
        clipped.push_back(std::string(w->metaObject()->className()) + " '" + text.toStdString() +
                          "': needs " + std::to_string(needed.width()) + "x" +
                          std::to_string(needed.height()) + ", has " +
                          std::to_string(room.width()) + "x" + std::to_string(room.height()));
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->width() == 0) continue;
        const QFontMetrics fm = w->fontMetrics();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            const QRect room = label->contentsRect();
            const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
            check(w, label->text(), fm.boundingRect(room, flags, label->text()).size(), room);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            if (button->isDefault() || button->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            check(w, button->text(), fm.size(Qt::TextShowMnemonic, button->text()), room);
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect room =
                box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            check(w, box->text(), fm.size(Qt::TextShowMnemonic, box->text()), room);
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            QStyleOptionFrame option;
            option.initFrom(field);
            option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(
                                                       QStyle::PM_DefaultFrameWidth, &option, field)
                                                 : 0;
            // Qt keeps one pixel above and below the line inside the field's contents.
            const QRect room = field->style()
                                   ->subElementRect(QStyle::SE_LineEditContents, &option, field)
                                   .adjusted(0, 1, 0, -1);
            check(w, field->placeholderText(), {0, fm.height()}, room);
        } else if (auto* choice = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(choice);
            option.editable = choice->isEditable();
            const QRect room = choice->style()->subControlRect(
                QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, choice);
            check(w, choice->currentText(), {0, fm.height()}, room);
        } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                check(w, bar->tabText(i), fm.size(Qt::TextShowMnemonic, bar->tabText(i)),
                      bar->tabRect(i));
        }
    }
    return clipped;
}

}  // namespace quorvel::test
