// How the windows look on a dark and a light desktop palette, and whether their texts fit at a
// larger desktop font and at a scale factor of 2 (ctest runs these a second time with
// QT_SCALE_FACTOR=2). Contrast is measured on real renders: the commonest colour of a text's
// area against the colour that stands out from it most.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <functional>
#include <iostream>

#include "look_support.h"
#include "look_windows.h"
#include "modal_driver.h"
#include "ui/chat/ChatPalette.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/prompts.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

using test::LookWindows;
using testing::IsEmpty;

QLabel* labelStarting(QWidget* window, const QString& start) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text().startsWith(start)) return label;
    return nullptr;
}

ConversationView& conversation(QWidget* window) {
    return *static_cast<MainWindow*>(window)->selectedPage()->view();
}

/// `area` of the conversation's viewport, in `window`'s coordinates.
QRect inWindow(QWidget* window, const QRect& area) {
    return area.translated(conversation(window).viewport()->mapTo(window, QPoint(0, 0)));
}

/// A text to measure: where it is, and the contrast it needs against what lies behind it
/// (4.5 for body text, 3 for secondary lines, as accessibility guidelines ask).
struct Probe {
    const char* name;
    QWidget* (*window)(LookWindows&);
    QWidget* (*text)(QWidget* window);  // a widget showing the text, or
    QRect (*area)(QWidget* window);     // the area of a painted one
    double minimum;
};

QWidget* mainWindow(LookWindows& w) {
    MainWindow& window = w.main();
    window.input()->setText("hello");
    return &window;
}
QWidget* loginWindow(LookWindows& w) {
    return &w.login();
}
QWidget* generalPage(LookWindows& w) {
    return &w.preferences(0);
}
QWidget* toolsPage(LookWindows& w) {
    return &w.preferences(1);
}
MainWindow& asMain(QWidget* w) {
    return *static_cast<MainWindow*>(w);
}

const Probe PROBES[] = {
    {"UserMessage", mainWindow, nullptr,
     [](QWidget* w) { return inWindow(w, conversation(w).messageTextRect(0)); }, 4.5},
    {"Answer", mainWindow, nullptr,
     [](QWidget* w) { return inWindow(w, conversation(w).messageTextRect(1)); }, 4.5},
    {"NameLine", mainWindow, nullptr,
     [](QWidget* w) { return inWindow(w, conversation(w).messageNameRect(1)); }, 3},
    {"ProgressLabel", mainWindow, nullptr,
     [](QWidget* w) { return inWindow(w, conversation(w).progressLabelRect()); }, 3},
    {"MessageField", mainWindow, [](QWidget* w) -> QWidget* { return asMain(w).input(); }, nullptr,
     4.5},
    {"SendButton", mainWindow, [](QWidget* w) -> QWidget* { return asMain(w).sendButton(); },
     nullptr, 4.5},
    {"LoginTitle", loginWindow,
     [](QWidget* w) -> QWidget* { return labelStarting(w, "Connect to"); }, nullptr, 4.5},
    {"LoginInstructions", loginWindow,
     [](QWidget* w) -> QWidget* { return labelStarting(w, "To get started"); }, nullptr, 3},
    {"LoginFieldLabel", loginWindow,
     [](QWidget* w) -> QWidget* { return labelStarting(w, "API Key:"); }, nullptr, 4.5},
    {"LoginConnect", loginWindow,
     [](QWidget* w) -> QWidget* { return w->findChild<QPushButton*>("connectButton"); }, nullptr,
     4.5},
    {"LoginStatus", loginWindow,
     [](QWidget* w) -> QWidget* { return w->findChild<QLabel*>("statusLabel"); }, nullptr, 4.5},
    {"PrefsRowLabel", generalPage,
     [](QWidget* w) -> QWidget* { return labelStarting(w, "Max Tokens:"); }, nullptr, 4.5},
    {"PrefsHint", toolsPage,
     [](QWidget* w) -> QWidget* { return labelStarting(w, "Blocks local"); }, nullptr, 3},
    {"PrefsSave", generalPage,
     [](QWidget* w) -> QWidget* { return w->findChild<QPushButton*>("save"); }, nullptr, 4.5},
    {"PrefsLink", toolsPage,
     [](QWidget* w) -> QWidget* { return w->findChild<QAbstractButton*>("calendarSettings"); },
     nullptr, 4.5},
};

void PrintTo(const Probe& probe, std::ostream* out) {
    *out << probe.name;
}

class PaletteContrast : public testing::TestWithParam<Probe> {};

// Every text stays readable on a dark desktop palette; the light palette keeps the design's
// colours (some of which are paler than the guideline: those are reported, not required).
TEST_P(PaletteContrast, DarkIsReadableAndLightIsMeasured) {
    const Probe& probe = GetParam();
    for (const bool dark : {true, false}) {
        std::optional<test::PaletteScope> scope;
        if (dark) scope.emplace(test::darkDesktopPalette());
        LookWindows windows;
        QWidget* window = probe.window(windows);
        QWidget* text = probe.text ? probe.text(window) : nullptr;
        ASSERT_TRUE(text || probe.area);
        // A button's edge is not its text: only the inside of its frame is measured.
        const int edge = qobject_cast<QPushButton*>(text) ? 4 : 0;
        const QRect area = text ? test::areaIn(window, text) : probe.area(window);
        ASSERT_FALSE(area.isEmpty());
        const test::Inked seen = test::measureInk(window, area.adjusted(edge, edge, -edge, -edge));
        std::cout << "contrast " << (dark ? "dark " : "light ") << probe.name << ": "
                  << seen.contrast() << " (" << seen.ink.name().toStdString() << " on "
                  << seen.background.name().toStdString() << ")\n";
        if (dark) {
            EXPECT_GE(seen.contrast(), probe.minimum) << probe.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, PaletteContrast, testing::ValuesIn(PROBES),
                         [](const auto& info) { return std::string(info.param.name); });

// `top` painted over `below` (both opaque afterwards), as the painter blends it.
QRgb blend(const QColor& top, const QColor& below) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(below);
    QPainter painter(&image);
    painter.fillRect(image.rect(), top);
    painter.end();
    return image.pixel(0, 0);
}

QRgb pixelAt(QWidget* window, QPoint at) {
    const QImage image = window->grab().toImage();
    return image.pixel(at * image.devicePixelRatio());
}

// The light palette paints the design's colours exactly; the dark one the dark counterparts,
// and a palette switch while the window is open repaints everything.
TEST(Palette, LightKeepsTheDesignAndSwitchesFollowWhileOpen) {
    LookWindows windows;
    MainWindow& window = windows.main();
    ConversationPage* page = window.selectedPage();
    QWidget* bar = window.sendButton()->parentWidget();
    LoginDialog& login = windows.login();
    auto expectSet = [&](const ChatPalette& set, const QColor& instructions, const QColor& status) {
        EXPECT_EQ(page->chatPalette().page, set.page);
        EXPECT_EQ(pixelAt(page, {page->width() / 2, page->height() - 20}), set.page.rgb());
        EXPECT_EQ(pixelAt(bar, {2, 2}), set.inputBar.rgb());
        ConversationView& view = conversation(&window);
        EXPECT_EQ(view.chatPalette().user.background, set.user.background);
        EXPECT_EQ(view.chatPalette().other.border, set.other.border);
        // The bubbles' fills as painted over the page.
        const QRect user = inWindow(&window, view.messageRect(0));
        const QRect answer = inWindow(&window, view.messageRect(1));
        EXPECT_EQ(pixelAt(&window, {user.right() - 20, user.center().y()}),
                  blend(set.user.background, set.page));
        EXPECT_EQ(pixelAt(&window, {answer.right() - 20, answer.center().y()}),
                  blend(set.other.background, set.page));
        EXPECT_EQ(labelStarting(&login, "To get started")->palette().color(QPalette::WindowText),
                  instructions);
        EXPECT_EQ(login.findChild<QLabel*>("statusLabel")->palette().color(QPalette::WindowText),
                  status);
    };
    const ChatPalette light = ChatPalette::light();
    EXPECT_EQ(light.inputBar, colorRgba(0.95, 0.95, 0.95));
    EXPECT_EQ(light.secondaryText, colorRgba(0.45, 0.45, 0.45));
    expectSet(light, colorRgba(0.6, 0.6, 0.6), colorRgba(0.9, 0.2, 0.2));
    {
        test::PaletteScope dark(test::darkDesktopPalette());
        EXPECT_TRUE(applicationIsDark());
        QColor instructions =
            labelStarting(&login, "To get started")->palette().color(QPalette::WindowText);
        expectSet(ChatPalette::dark(), instructions, colorRgba(1.0, 0.45, 0.45));
        EXPECT_GE(contrastRatio(instructions, QColor(53, 53, 53)), 4.5);
        const test::Inked answer =
            test::measureInk(&window, inWindow(&window, conversation(&window).messageTextRect(1)));
        EXPECT_GE(answer.contrast(), 4.5);
    }
    expectSet(light, colorRgba(0.6, 0.6, 0.6), colorRgba(0.9, 0.2, 0.2));
}

// The window stays as designed at the default font, and grows rather than clips at a larger
// one, in every window.
struct FontCase {
    const char* name;
    double scale;
};

void PrintTo(const FontCase& font, std::ostream* out) {
    *out << font.name;
}

class TextsFit : public testing::TestWithParam<FontCase> {};

TEST_P(TextsFit, InEveryWindow) {
    test::FontScope font(GetParam().scale);
    LookWindows windows;
    // The prompt first: the Preferences window, once shown, is modal itself.
    std::vector<std::string> inPrompt{"never shown"};
    test::ModalDriver driver({[&](QWidget& prompt) {
        inPrompt = test::clippedTexts(&prompt);
        test::cancel(prompt);
    }});
    askForText(&windows.main(), {"Rename Conversation", "Enter a new name:", "Rename"}, "Old");
    EXPECT_THAT(inPrompt, IsEmpty()) << "rename prompt";

    const std::pair<const char*, QWidget* (*)(LookWindows&)> all[] = {
        {"main window", mainWindow},
        {"login", loginWindow},
        {"preferences general", generalPage},
        {"preferences tools", toolsPage},
    };
    for (auto [name, build] : all)
        EXPECT_THAT(test::clippedTexts(build(windows)), IsEmpty()) << name;
}

INSTANTIATE_TEST_SUITE_P(Fonts, TextsFit,
                         testing::Values(FontCase{"DefaultFont", 1.0}, FontCase{"LargerFont", 1.5},
                                         FontCase{"DoubleFont", 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The design's sizes hold at the default font; a larger font only ever grows them.
TEST(Sizes, DesignSizesAtTheDefaultFontAndGrowingAtALargerOne) {
    struct Sizes {
        QSize send, plus, input, key, console, connect;
    };
    auto measure = [] {
        LookWindows windows;
        MainWindow& main = windows.main();
        Sizes s;
        s.send = main.sendButton()->size();
        s.plus = main.newTabButton()->size();
        s.input = {0, main.input()->height()};
        LoginDialog& login = windows.login();
        s.key = {0, login.findChild<QLineEdit*>("keyField")->height()};
        s.console = login.findChild<QPushButton*>("consoleButton")->size();
        s.connect = login.findChild<QPushButton*>("connectButton")->size();
        return s;
    };
    const Sizes normal = measure();
    EXPECT_EQ(normal.send, QSize(68, 28));
    EXPECT_EQ(normal.plus, QSize(30, 24));
    EXPECT_EQ(normal.input.height(), 28);
    EXPECT_EQ(normal.key.height(), 24);
    EXPECT_EQ(normal.console, QSize(200, 32));
    EXPECT_EQ(normal.connect, QSize(90, 32));
    test::FontScope font(2.0);
    const Sizes large = measure();
    EXPECT_GT(large.input.height(), normal.input.height());
    EXPECT_GT(large.key.height(), normal.key.height());
    EXPECT_GT(large.send.height(), normal.send.height());
}

// Under the scale-factor run, the windows really render at twice the pixels.
TEST(Scale, RendersAtTheScaleFactorAsked) {
    const double asked = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    LookWindows windows;
    LoginDialog& login = windows.login();
    EXPECT_DOUBLE_EQ(login.devicePixelRatioF(), asked);
    EXPECT_EQ(login.grab().toImage().width(), static_cast<int>(login.width() * asked));
}

}  // namespace
}  // namespace quorvel::ui
