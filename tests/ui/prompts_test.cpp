// The questions the window asks, answered from inside their own modal loops.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>

#include "modal_driver.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::test {
namespace {

using ui::PromptTexts;

// Shared by all the text-prompt tests; the first two texts are expected in the dialog's labels,
// while the window title checked below is not one of the three.
const PromptTexts kRename{"Rename Conversation", "Enter a new name:", "Rename"};

TEST(TextPrompt, ShowsItsTextsAndAPreselectedFieldWithOneDefaultButton) {
    QString texts;
    bool selected = false, focused = false, oneDefault = false;
    QSize fieldSize;
    QString title;
    // The one answer runs while the modal is shown, records what it finds in the locals captured
    // by reference, then cancels so that askForText can return.
    ModalDriver driver({[&](QWidget& modal) {
        title = modal.windowTitle();
        texts = shownTexts(modal);
        auto* field = modal.findChild<QLineEdit*>("promptField");
        fieldSize = field->size();
        // The initial text holds markup and an entity, so comparing the selection with it verbatim
        // checks both that the field keeps it literally and that all of it starts selected.
        selected = field->selectedText() == "old <b>&amp; title</b>";
        focused = modal.focusWidget() == field;
        int defaults = 0;
        // Each button adds one if it is default or auto-default, so oneDefault holds only when
        // exactly one button carries either flag and that button is the accept button.
        for (auto* button : modal.findChildren<QPushButton*>())
            defaults += button->isDefault() || button->autoDefault();
        oneDefault = defaults == 1 && acceptButton(modal)->isDefault();
        cancel(modal);
    }});
    // A cancelled prompt gives nullopt, and seen() of 1 shows exactly one modal appeared.
    EXPECT_EQ(ui::askForText(nullptr, kRename, "old <b>&amp; title</b>"), std::nullopt);
    EXPECT_EQ(driver.seen(), 1);
    EXPECT_EQ(title, "Quorvel Desktop");
    EXPECT_EQ(texts, "Rename Conversation\nEnter a new name:");
    EXPECT_EQ(fieldSize, QSize(300, 24));
    EXPECT_TRUE(selected) << "the whole initial text starts selected";
    EXPECT_TRUE(focused);
    EXPECT_TRUE(oneDefault);
}

// One row of the table: a test name, the answer the driver gives to the modal, and what askForText
// must then return.
struct TextAnswer {
    const char* name;
    ModalDriver::Answer answer;
    std::optional<QString> result;
};

void PrintTo(const TextAnswer& c, std::ostream* os) {
    *os << c.name;
}

class TextPromptAnswers : public testing::TestWithParam<TextAnswer> {};

TEST_P(TextPromptAnswers, GiveTheTypedTextOnlyWhenAccepted) {
    ModalDriver driver({GetParam().answer});
    EXPECT_EQ(ui::askForText(nullptr, kRename, "before"), GetParam().result);
    EXPECT_EQ(driver.seen(), 1);
    // Whatever the answer, no prompt may still count as open once askForText has returned.
    EXPECT_EQ(ui::openPrompt(), nullptr);
}

// Only accepting answers give text back; the typed text returns untrimmed with its ampersand,
// while Cancel, Escape and closing all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Answers, TextPromptAnswers,
    testing::Values(
        TextAnswer{"AcceptUnchanged", accept, QString("before")},
        TextAnswer{"TypedTextAsTyped", typeAndAccept("  a & b  "), QString("  a & b  ")},
        TextAnswer{"ReturnAccepts",
                   [](QWidget& m) {
                       // Return pressed in the field must accept the unchanged text, which needs
                       // the accept button to be the default.
                       QTest::keyClick(m.findChild<QLineEdit*>("promptField"), Qt::Key_Return);
                   },
                   QString("before")},
        TextAnswer{"Cancel", cancel, std::nullopt},
        TextAnswer{"Escape", [](QWidget& m) { QTest::keyClick(&m, Qt::Key_Escape); }, std::nullopt},
        TextAnswer{"Closed", [](QWidget& m) { m.close(); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Confirmation, IsTrueOnlyForTheAcceptingButton) {
    const PromptTexts texts{"Delete Conversation?", "This will go.", "Delete"};
    QMessageBox::Icon icon{};
    QString shown;
    bool acceptIsDefault = false;
    // Three answers for three modals, taken in order: the first inspects and accepts, the second
    // cancels, the third presses Escape.
    ModalDriver driver({[&](QWidget& modal) {
                            auto& box = static_cast<QMessageBox&>(modal);
                            icon = box.icon();
                            shown =
                                box.windowTitle() + "|" + box.text() + "|" + box.informativeText();
                            acceptIsDefault = box.defaultButton() == acceptButton(modal);
                            accept(modal);
                        },
                        cancel, [](QWidget& m) { QTest::keyClick(&m, Qt::Key_Escape); }});
    // Only this call, answered by accept, is true; the next two are answered by Cancel and Escape.
    EXPECT_TRUE(ui::askToConfirm(nullptr, texts, QMessageBox::Critical));
    EXPECT_FALSE(ui::askToConfirm(nullptr, texts, QMessageBox::Critical));
    EXPECT_FALSE(ui::askToConfirm(nullptr, texts, QMessageBox::Critical));
    EXPECT_EQ(driver.seen(), 3);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(shown, "Quorvel Desktop|Delete Conversation?|This will go.");
    EXPECT_TRUE(acceptIsDefault);
}

TEST(Alert, ShowsOutsideTextAsPlainText) {
    QString shown;
    std::vector<Qt::TextFormat> formats;
    ModalDriver driver({[&](QWidget& modal) {
        shown = shownTexts(modal);
        // Only labels with text are collected, and both must be plain text, so the markup
        // characters show literally instead of being rendered.
        for (auto* label : modal.findChildren<QLabel*>())
            if (!label->text().isEmpty()) formats.push_back(label->textFormat());
        accept(modal);
    }});
    ui::showAlert(nullptr, "<b>Cannot</b> Delete", "a <i>store</i> said & so");
    EXPECT_EQ(shown, "<b>Cannot</b> Delete\na <i>store</i> said & so");
    EXPECT_EQ(formats, std::vector<Qt::TextFormat>(2, Qt::PlainText));
}

TEST(OnePromptAtATime, ASecondQuestionBringsTheOpenOneForwardAndAnswersNo) {
    std::optional<QString> second = QString("unset");
    bool confirmed = true;
    QWidget* open = nullptr;
    ModalDriver driver({[&](QWidget& modal) {
        // These calls run while the first prompt is still open: the nested text prompt gives
        // nullopt and the confirmation false, and neither adds a modal, as seen() of 1 confirms.
        open = ui::openPrompt();
        second = ui::askForText(nullptr, kRename, "x");
        confirmed = ui::askToConfirm(nullptr, kRename);
        typeAndAccept("first")(modal);
    }});
    EXPECT_EQ(ui::askForText(nullptr, kRename, "x"), QString("first"));
    EXPECT_EQ(driver.seen(), 1) << "no second window opened";
    EXPECT_NE(open, nullptr);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_FALSE(confirmed);
}

}  // namespace
}  // namespace quorvel::test
