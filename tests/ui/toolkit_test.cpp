// The toolkit helpers: what a user sees of the controls they build.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/toolkit/containers.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/window.h"

namespace quorvel::ui {
namespace {

TEST(ToolkitText, DropsNulsReplacesBrokenUtf8AndRoundTrips) {
    // The explicit length keeps the NUL inside the std::string; the conversion drops it.
    EXPECT_EQ(toQString(std::string("a\0b", 3)), "ab");
    // The invalid byte 0xFF becomes U+FFFD, the replacement character, and the text around it is
    // kept.
    EXPECT_EQ(toQString("ok \xff"), QString("ok ") + QChar(0xFFFD));
    // Two-, three- and four-byte sequences must survive the trip to QString and back unchanged;
    // the four-byte one is held in QString as a surrogate pair.
    const std::string text = "clé € \xF0\x9F\x94\x91";
    EXPECT_EQ(toUtf8(toQString(text)), text);
}

TEST(ToolkitControls, TextsShowAsTypedNeverAsMarkupOrMnemonics) {
    QPushButton* button = createButton("Save & Close");
    QTabWidget tabs;
    addTab(&tabs, "R&D", new QWidget);
    // No shortcut may be made from the "&" in either the button text or the tab text.
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
    EXPECT_TRUE(QKeySequence::mnemonic(tabs.tabText(0)).isEmpty());
    // The button is not auto-default, so Return in a dialog does not press it just because it has
    // focus.
    EXPECT_FALSE(button->autoDefault());

    // The second and third arguments give bold text and the pixel size. The label is plain-text
    // and selectable with the mouse.
    QLabel* label = createLabel("<b>not bold</b>", true, 13);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->font().pixelSize(), 13);
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Passing true makes the field a password field.
    QLineEdit* secure = createTextField("placeholder", true);
    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secure->placeholderText(), "placeholder");
    delete button;
    delete label;
    delete secure;
}

TEST(ToolkitContainers, FlippedViewStacksFromTheTopAndScrollAreasScrollOnlyDown) {
    // Children added to the view's stack must sit from the top down: the 40-pixel child at 0 and
    // the 60-pixel child at 40.
    QWidget* view = createFlippedView(300, 500);
    for (int height : {40, 60}) {
        auto* child = new QWidget;
        child->setFixedHeight(height);
        stackOf(view)->addWidget(child);
    }
    view->show();
    // Activating the layout sets the children's geometry before it is read.
    view->layout()->activate();
    const auto children = view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0]->geometry().top(), 0);
    EXPECT_EQ(children[1]->geometry().top(), 40);
    delete view;

    QScrollArea* area = createScrollArea();
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    delete area;
}

TEST(ToolkitWindow, TitlesSizesAndCentresTheWindow) {
    QWidget fixed, resizable;
    // Passing false fixes the size, so the minimum equals the maximum; passing true leaves the
    // window resizable.
    setUpWindow(&fixed, "Fixed", false, 480, 400);
    setUpWindow(&resizable, "Resizable", true, 1024, 768);
    EXPECT_EQ(fixed.windowTitle(), "Fixed");
    EXPECT_EQ(fixed.size(), QSize(480, 400));
    EXPECT_EQ(fixed.minimumSize(), fixed.maximumSize());
    EXPECT_EQ(resizable.size(), QSize(1024, 768));
    EXPECT_NE(resizable.minimumSize(), resizable.maximumSize());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The window's centre must lie within two pixels, measured as a Manhattan distance, of the
    // centre of the primary screen's available area, which leaves room for rounding.
    EXPECT_LE((fixed.geometry().center() - centre).manhattanLength(), 2);
}

}  // namespace
}  // namespace quorvel::ui
