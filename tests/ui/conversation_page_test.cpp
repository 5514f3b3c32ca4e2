// A conversation page as the user sees it, offscreen: where the bubbles are, that each is tall
// enough for its text, that the progress bubble stays last, live answers, Stop and scrolling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>
#include <string>

#include "page_text.h"
#include "ui/chat/BusySpinner.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProgressBubble.h"
#include "ui/chat/TextView.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {
namespace {

using test::seen;

// Lets posted layout requests run, so geometry is what the user would see.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

struct Page {
    ConversationPage page{"c-1"};
    explicit Page(int width = 1024, int height = 668) {
        page.resize(width, height);
        page.show();
        settle();
    }
    QWidget* bubble(qsizetype i) const { return page.bubbles().at(i); }
};

// The bubble's text is entirely inside it, with the design's margins, above the name line.
void expectFits(MessageBubble* bubble) {
    TextView* text = bubble->textView();
    const int needed = static_cast<int>(std::ceil(text->document()->size().height()));
    EXPECT_GE(text->height(), needed);
    EXPECT_EQ(text->y(), 14);
    EXPECT_EQ(text->width(), bubble->width() - 24);
    EXPECT_GE(bubble->nameLabel()->y(), text->y() + text->height());
    EXPECT_EQ(bubble->nameLabel()->y() + bubble->nameLabel()->height(), bubble->height() - 12);
    EXPECT_EQ(bubble->height(), needed + 44);
}

// A bubble's top edge on the scrolled page.
int top(const ConversationPage& page, const QWidget* bubble) {
    return bubble->mapTo(page.content(), QPoint(0, 0)).y();
}

void expectStacked(const ConversationPage& page) {
    const auto bubbles = page.bubbles();
    ASSERT_FALSE(bubbles.isEmpty());
    EXPECT_EQ(top(page, bubbles.first()), 10);
    for (qsizetype i = 1; i < bubbles.size(); ++i)
        ASSERT_EQ(top(page, bubbles[i]), top(page, bubbles[i - 1]) + bubbles[i - 1]->height() + 8)
            << "bubble " << i;
}

void expectStackedWithoutOverlap(const Page& p) {
    expectStacked(p.page);
}

TEST(ConversationPage, PlacesBubblesAsDesigned) {
    Page p;
    p.page.addMessageBubble("You", "Hello there", true);
    p.page.addMessageBubble("Quorvel", "Hi! **How** can I help?", false);
    p.page.addMessageBubble("System", "", false);
    settle();
    EXPECT_EQ(p.page.conversationId(), "c-1");
    const auto* user = qobject_cast<MessageBubble*>(p.bubble(0));
    const auto* answer = qobject_cast<MessageBubble*>(p.bubble(1));
    ASSERT_TRUE(user && answer);
    EXPECT_EQ(user->geometry(), QRect(229, 10, 735, user->height()));
    EXPECT_EQ(answer->x(), 16);
    EXPECT_EQ(answer->width(), 735);
    expectStackedWithoutOverlap(p);
    for (QWidget* bubble : p.page.bubbles()) expectFits(qobject_cast<MessageBubble*>(bubble));
    // One line of 13 px text: about the design's 22 px text height, never clipped.
    EXPECT_LE(std::abs(user->height() - 66), 6);
    EXPECT_EQ(user->nameLabel()->text(), "You");
}

TEST(ConversationPage, LongAnswersAreNeverClipped) {
    Page p;
    std::string lines;
    for (int i = 1; i <= 40; ++i) lines += "line " + std::to_string(i) + "\n";
    p.page.addMessageBubble("Quorvel", std::string(2000, 'x'), false);  // one long word
    p.page.addMessageBubble("Quorvel", lines, false);
    p.page.addMessageBubble("You", std::string(1500, 'y') + " " + std::string(500, 'z'), true);
    settle();
    expectStackedWithoutOverlap(p);
    for (QWidget* bubble : p.page.bubbles()) {
        auto* message = qobject_cast<MessageBubble*>(bubble);
        expectFits(message);
        // The design's estimate (L / 88 lines of 18 px) would have clipped these.
        EXPECT_GT(message->textView()->height(), 18 * 2);
    }
    EXPECT_GT(p.bubble(1)->height(), 40 * 13);
}

TEST(ConversationPage, ProgressBubbleStaysLast) {
    Page p;
    p.page.addMessageBubble("You", "first", true);
    p.page.showIndicator("Thinking...");
    settle();
    ProgressBubble* thinking = p.page.indicator();
    ASSERT_NE(thinking, nullptr);
    EXPECT_EQ(thinking->geometry().topLeft(), QPoint(16, p.bubble(0)->height() + 18));
    EXPECT_EQ(thinking->size(), QSize(200, 40));
    EXPECT_EQ(thinking->label(), "Thinking...");
    EXPECT_EQ(thinking->spinner()->size(), QSize(16, 16));
    EXPECT_EQ(thinking->spinner()->geometry().topLeft(), QPoint(12, 12));
    EXPECT_TRUE(thinking->spinner()->isSpinning());

    p.page.addMessageBubble("You", "second", true);
    p.page.addMessageBubble("Quorvel", "an answer to the first", false);
    settle();
    ASSERT_EQ(p.page.bubbles().size(), 4);
    EXPECT_EQ(p.page.bubbles().last(), thinking);
    expectStackedWithoutOverlap(p);
}

TEST(ConversationPage, IndicatorIsReplacedInPlaceAndItsPlaceReused) {
    Page p;
    p.page.removeIndicator();  // none shown: nothing happens
    p.page.replaceIndicatorIfShown("Executing tools...");
    EXPECT_EQ(p.page.indicator(), nullptr);
    p.page.addMessageBubble("You", "question", true);
    p.page.showIndicator("Thinking...");
    settle();
    const QPoint place = p.page.indicator()->pos();
    p.page.replaceIndicatorIfShown("Executing tools...");
    settle();
    ASSERT_NE(p.page.indicator(), nullptr);
    EXPECT_EQ(p.page.indicator()->label(), "Executing tools...");
    EXPECT_EQ(p.page.indicator()->pos(), place);
    EXPECT_EQ(p.page.bubbles().size(), 2);
    p.page.removeIndicator();
    p.page.addMessageBubble("Quorvel", "answer", false);
    settle();
    EXPECT_EQ(p.page.indicator(), nullptr);
    EXPECT_EQ(p.bubble(1)->pos(), place);
    EXPECT_EQ(p.page.bubbles().size(), 2);
}

TEST(ConversationPage, WidthsFollowThePage) {
    Page p;
    p.page.addMessageBubble("You", "mine", true);
    p.page.addMessageBubble("Quorvel", "theirs", false);
    p.page.showIndicator("Thinking...");
    p.page.resize(800, 500);
    settle();
    const int width = static_cast<int>(std::lround(800 * 735.0 / 1024));
    EXPECT_EQ(p.bubble(0)->width(), width);
    EXPECT_EQ(p.bubble(0)->x() + width, 800 - 60);
    EXPECT_EQ(p.bubble(1)->geometry(), QRect(16, p.bubble(1)->y(), width, p.bubble(1)->height()));
    expectFits(qobject_cast<MessageBubble*>(p.bubble(0)));
    expectStackedWithoutOverlap(p);
}

TEST(ConversationPage, UserTextIsShownAsTypedAndAnswersFormatted) {
    using namespace std::string_literals;
    Page p;
    p.page.addMessageBubble("You\0"s, "**not bold** <i>x</i>\0!"s, true);
    p.page.addMessageBubble("Quorvel", "**bold**\0 and `code`"s, false);
    auto* user = qobject_cast<MessageBubble*>(p.bubble(0));
    auto* answer = qobject_cast<MessageBubble*>(p.bubble(1));
    EXPECT_EQ(user->textView()->document()->toPlainText(), "**not bold** <i>x</i>!");
    EXPECT_EQ(user->nameLabel()->text(), "You");
    EXPECT_EQ(user->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(answer->textView()->document()->toPlainText(), "bold and code");
    EXPECT_TRUE(
        answer->textView()->document()->begin().begin().fragment().charFormat().font().bold());
    EXPECT_EQ(user->background(), ChatPalette::light().user.background);
    EXPECT_EQ(user->borderWidth(), 1);
    EXPECT_EQ(answer->background(), ChatPalette::light().other.background);
    EXPECT_EQ(answer->borderWidth(), 0.5);
    EXPECT_EQ(answer->radius(), 16);
}

TEST(ConversationPage, LiveAnswerIsBatchedAndShownFormatted) {
    Page p;
    p.page.showIndicator("Thinking...");
    ProgressBubble* bubble = p.page.indicator();
    QSignalSpy edits(bubble->liveView()->document(), &QTextDocument::contentsChanged);
    std::string whole;
    for (int i = 0; i < 2000; ++i) {
        const std::string piece =
            i % 50 == 49 ? "\n- **item** " : "wörd_" + std::to_string(i) + " ";
        p.page.appendAnswerText(piece);
        whole += piece;
    }
    EXPECT_FALSE(bubble->hasLiveText());  // nothing shown before the batch timer
    QTRY_VERIFY_WITH_TIMEOUT(bubble->hasLiveText(), 2000);
    QTextDocument expected;
    set_answer_text(expected, whole);
    QTRY_COMPARE_WITH_TIMEOUT(bubble->liveView()->document()->toPlainText(), expected.toPlainText(),
                              2000);
    // Pieces go in a batch at a time (one edit each), not one edit per piece.
    EXPECT_LE(edits.count(),
              2 * (1 + static_cast<int>(whole.size() / ConversationPage::LIVE_BATCH_MAX_BYTES)));
    settle();
    // Now as wide as a message and tall enough for the text, still last on the page.
    EXPECT_EQ(bubble->width(), 735);
    // The view follows its growing document within a few event-loop turns.
    QTRY_VERIFY_WITH_TIMEOUT(
        bubble->liveView()->height() >= std::ceil(bubble->liveView()->document()->size().height()),
        2000);
    EXPECT_GT(bubble->height(), 40);
    p.page.addMessageBubble("You", "meanwhile", true);
    settle();
    EXPECT_EQ(p.page.bubbles().last(), bubble);
    expectStackedWithoutOverlap(p);
}

// A flood of text arriving within one frame is shown a batch at a time, never splitting a
// character, so the window keeps answering; in the end all of it is there.
TEST(ConversationPage, LiveFloodIsShownInBoundedBatches) {
    Page p;
    p.page.showIndicator("Thinking...");
    ProgressBubble* bubble = p.page.indicator();
    std::string whole;
    while (whole.size() < 5 * ConversationPage::LIVE_BATCH_MAX_BYTES) whole += "äöü line\n";
    p.page.appendAnswerText(whole);
    QTRY_VERIFY_WITH_TIMEOUT(bubble->hasLiveText(), 2000);
    const QString first = bubble->liveView()->document()->toPlainText();
    EXPECT_LT(first.toUtf8().size(), static_cast<qsizetype>(whole.size()) / 2);
    EXPECT_FALSE(first.contains(QChar::ReplacementCharacter));
    QTextDocument expected;
    set_answer_text(expected, whole);
    QTRY_COMPARE_WITH_TIMEOUT(bubble->liveView()->document()->toPlainText(), expected.toPlainText(),
                              5000);
}

TEST(ConversationPage, LiveAnswersCanBeTurnedOff) {
    Page p;
    p.page.appendAnswerText("no bubble, dropped");
    p.page.setLiveAnswers(false);
    p.page.showIndicator("Thinking...");
    p.page.appendAnswerText("hidden");
    QTest::qWait(3 * ConversationPage::LIVE_BATCH_MS);
    EXPECT_FALSE(p.page.indicator()->hasLiveText());
    EXPECT_EQ(p.page.indicator()->size(), QSize(200, 40));
}

TEST(ConversationPage, StopButtonAsksToStop) {
    Page p;
    p.page.showIndicator("Thinking...");
    QSignalSpy stops(&p.page, &ConversationPage::stopRequested);
    // The caller takes the indicator away from inside the click: that must be safe.
    QObject::connect(&p.page, &ConversationPage::stopRequested, &p.page,
                     [&] { p.page.removeIndicator(); });
    QPushButton* stop = p.page.indicator()->stopButton();
    EXPECT_EQ(stop->text(), "Stop");
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(p.page.indicator(), nullptr);
    settle();
}

TEST(ConversationPage, FollowsNewBubblesOnlyFromTheBottom) {
    Page p(1024, 300);
    for (int i = 0; i < 20; ++i) p.page.addMessageBubble("You", "message", true);
    settle();
    QScrollBar* bar = p.page.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int before = bar->maximum();
    p.page.addMessageBubble("Quorvel", "answer", false);
    settle();
    EXPECT_GT(bar->maximum(), before);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(0);  // the user scrolls up to read
    p.page.addMessageBubble("Quorvel", "another", false);
    p.page.showIndicator("Thinking...");
    settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST(ConversationPage, MessageTextCanBeSelectedAndCopied) {
    Page p;
    p.page.addMessageBubble("Quorvel", "first line **bold**\nsecond line", false);
    settle();
    TextView* text = qobject_cast<MessageBubble*>(p.bubble(0))->textView();
    // Dragging from the start of the first line to the end of the second selects both.
    const QPoint from(1, 5);
    const QPoint to(text->width() - 1, text->height() - 3);
    QTest::mousePress(text, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, text->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(text->selectedText(), "first line bold\nsecond line");
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line bold\nsecond line");
}

TEST(ConversationPage, StoredConversationShowsNewestAtOnceAndOlderSoonAfter) {
    ConversationPage page("stored");
    page.resize(1024, 668);
    for (int i = 0; i < 300; ++i)
        page.addMessageBubble(i % 2 ? "Quorvel" : "You", "message " + std::to_string(i),
                              i % 2 == 0);
    page.showIndicator("Thinking...");
    page.show();
    settle();
    const auto first = page.bubbles();
    EXPECT_LT(first.size(), 301);  // not everything at once
    EXPECT_EQ(first.last(), page.indicator());
    const auto* newest = qobject_cast<MessageBubble*>(first[first.size() - 2]);
    EXPECT_EQ(newest->textView()->document()->toPlainText(), "message 299");
    QScrollBar* bar = page.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    QTRY_COMPARE_WITH_TIMEOUT(page.unbuiltCount(), size_t{0}, 10000);
    settle();
    const auto all = page.bubbles();
    ASSERT_EQ(all.size(), 301);
    for (int i = 0; i < 300; ++i) {
        const auto* bubble = qobject_cast<MessageBubble*>(all[i]);
        EXPECT_EQ(bubble->textView()->document()->toPlainText().toStdString(),
                  "message " + std::to_string(i));
        EXPECT_EQ(bubble->fromUser(), i % 2 == 0);
    }
    expectStacked(page);
    EXPECT_EQ(all[1]->mapTo(&page, QPoint(0, 0)).x(), 16);
    EXPECT_EQ(all[0]->mapTo(&page, QPoint(0, 0)).x(), 229);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(ConversationPage, OlderBubblesDoNotMoveWhatTheUserReads) {
    ConversationPage page("stored");
    page.resize(1024, 668);
    for (int i = 0; i < 400; ++i) page.addMessageBubble("You", "m " + std::to_string(i), true);
    page.show();
    settle();
    QScrollBar* bar = page.verticalScrollBar();
    bar->setValue(bar->maximum() - 300);  // the user scrolls up a little
    QWidget* read = page.bubbles().last();
    // Read the position once the layout has caught up with the batches built so far.
    settle();
    QTRY_COMPARE(read->height(), read->sizeHint().height());
    const int seen = read->mapTo(&page, QPoint(0, 0)).y();
    QTRY_COMPARE_WITH_TIMEOUT(page.unbuiltCount(), size_t{0}, 10000);
    settle();
    EXPECT_LT(page.bubbles().first()->mapTo(&page, QPoint(0, 0)).y(), -10000);  // went in above
    EXPECT_EQ(read->mapTo(&page, QPoint(0, 0)).y(), seen);
}

// A stored conversation's page reads and builds nothing until it is first shown; what it is told
// before that shows below the stored messages, as if it had been shown all along.
TEST(ConversationPage, StoredPageIsBuiltWhenFirstShownWithWhatItWasToldBefore) {
    std::vector<ConversationPage::StoredMessage> stored;
    std::vector<std::string> expected;
    for (int i = 0; i < 70; ++i) {
        const bool mine = i % 2 == 0;
        stored.push_back({mine ? "You" : "Quorvel", "stored " + std::to_string(i), mine});
        expected.push_back(stored.back().sender + ": " + stored.back().text);
    }
    int reads = 0;
    const auto reader = [&](size_t first, size_t last) {
        ++reads;
        return std::vector<ConversationPage::StoredMessage>(stored.begin() + first,
                                                            stored.begin() + last);
    };

    ConversationPage quiet("quiet");
    quiet.resize(1024, 668);
    quiet.setStoredMessages(stored.size(), reader);
    EXPECT_FALSE(quiet.isBuilt());
    EXPECT_TRUE(quiet.bubbles().isEmpty());
    EXPECT_EQ(quiet.unbuiltCount(), stored.size());
    EXPECT_EQ(reads, 0);
    quiet.show();
    settle();
    EXPECT_TRUE(quiet.isBuilt());
    EXPECT_GT(reads, 0);
    ASSERT_FALSE(quiet.bubbles().isEmpty());
    EXPECT_EQ(seen(&quiet).back(), "Quorvel: stored 69");  // the newest at once
    QTRY_COMPARE_WITH_TIMEOUT(quiet.unbuiltCount(), size_t{0}, 10000);
    EXPECT_EQ(seen(&quiet), expected);

    reads = 0;
    ConversationPage told("told");
    told.resize(1024, 668);
    told.setStoredMessages(stored.size(), reader);
    told.addMessageBubble("You", "sent before it was shown", true);
    told.showIndicator("Thinking...");
    told.appendAnswerText("**so** far");
    told.addMessageBubble("You", "and another", true);
    EXPECT_EQ(reads, 0);
    told.show();
    settle();
    QTRY_COMPARE_WITH_TIMEOUT(told.unbuiltCount(), size_t{0}, 10000);
    QTRY_VERIFY(told.indicator()->hasLiveText());
    settle();
    expected.push_back("You: sent before it was shown");
    expected.push_back("You: and another");
    expected.push_back("[Thinking...] so far");
    EXPECT_EQ(seen(&told), expected);
    expectStacked(told);
}

}  // namespace
}  // namespace quorvel::ui
