/*
 * Light and dark helpers read the application's palette at call time; change notifications come
 * from a single PaletteWatcher, an event filter on the application created on first use.
 * onPaletteChange connects a callback to it bound to a context object, followPalette adds an
 * immediate first run, and keepDefaultButtonReadable registers one such callback that recomputes a
 * button's highlight, using contrastRatio, on every change.
 */
#include "ui/toolkit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quorvel::ui {
namespace {

// QApplication itself always receives ApplicationPaletteChange; hidden widgets are told only
// when they are shown again, and only those whose palette the change reaches.
class PaletteWatcher final : public QObject {
    Q_OBJECT
  public:
    // Filtering on qApp sees the application's events before they are delivered; a QApplication
    // must exist.
    PaletteWatcher() { qApp->installEventFilter(this); }

    static PaletteWatcher* instance() {
        static PaletteWatcher* watcher = [] {
            auto* w = new PaletteWatcher;
            w->setParent(qApp);  // goes with the application
            return w;
        }();
        return watcher;
    }

  signals:
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) emit changed();
        // False lets every event continue to its normal handling.
        return false;
    }
};

}  // namespace

bool isDark(const QPalette& palette) {
    // HSL lightness: white is 1.0 and reads as light, a #303030 window is about 0.19 and reads as
    // dark.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

bool applicationIsDark() {
    return isDark(QApplication::palette());
}

QColor themed(const QColor& light, const QColor& dark) {
    return applicationIsDark() ? dark : light;
}

QColor windowTextShade(double share) {
    const QPalette palette = QApplication::palette();
    const QColor back = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Example: share 0.5 on a white window with black text gives grey 0.5; share 0 is the window
    // colour, 1 the text colour.
    auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(back.redF(), text.redF())),
                            static_cast<float>(mix(back.greenF(), text.greenF())),
                            static_cast<float>(mix(back.blueF(), text.blueF())));
}

double contrastRatio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            // Linearises one sRGB channel before the luminance weights apply.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Example: white and black give (1 + 0.05) / (0 + 0.05) = 21, in either argument order.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void onPaletteChange(QObject* context, std::function<void()> apply) {
    QObject::connect(PaletteWatcher::instance(), &PaletteWatcher::changed, context,
                     std::move(apply));
}

void keepDefaultButtonReadable(QPushButton* button) {
    followPalette(button, [button] {
        const QPalette app = QApplication::palette();
        QPalette own = button->palette();
        QColor highlight = app.color(QPalette::Active, QPalette::Highlight);
        if (isDark(app)) {
            // Room for the lighter shades the style blends in.
            const QColor text = app.color(QPalette::Active, QPalette::ButtonText);
            // Each darker(120) step divides the brightness by 1.2; after 8 steps the loop stops
            // even below a ratio of 7.
            for (int i = 0; i < 8 && contrastRatio(highlight, text) < 7.0; ++i)
                highlight = highlight.darker(120);
        }
        // The Disabled group keeps the style's own highlight.
        for (auto group : {QPalette::Active, QPalette::Inactive})
            own.setColor(group, QPalette::Highlight, highlight);
        button->setPalette(own);
    });
}

void followPalette(QWidget* widget, std::function<void()> apply) {
    // Runs once before connecting, so the widget starts in the current palette's state.
    apply();
    onPaletteChange(widget, std::move(apply));
}

}  // namespace quorvel::ui

#include "theme.moc"
