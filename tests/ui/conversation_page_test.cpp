// A conversation page as the user sees it, offscreen: where the bubbles are, that each is tall
// enough for its text, that the progress row stays last, live answers, Stop, scrolling, and
// that a long conversation is laid out only where it is seen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <cmath>
#include <string>

#include "page_text.h"
#include "ui/chat/BusySpinner.h"
#include "ui/chat/ConversationPage.h"
#include "ui/render/text_document.h"
#include "ui/view/ConversationView.h"
#include "ui/view/LayoutCache.h"
#include "ui/view/MessageLayout.h"

namespace quorvel::ui {
namespace {

using test::seen;

// Lets posted work (layout requests, queued relayouts, paints) run.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

struct Page {
    ConversationPage page{"c-1"};
    ConversationView& view = *page.view();
    explicit Page(int width = 1024, int height = 668) {
        page.resize(width, height);
        page.show();
        settle();
    }
};

// A source over a vector; counts its visits.
class VectorSource final : public MessageSource {
  public:
    struct Stored {
        std::string sender, text;
        bool fromUser;
    };
    std::vector<Stored> messages;
    mutable int visits = 0;

    bool ready() const override { return true; }
    void prepare() override {}
    void visit(size_t first, size_t last, const Visitor& visit) const override {
        ++visits;
        for (size_t i = first; i < std::min(last, messages.size()); ++i)
            visit(i, {messages[i].sender, messages[i].text, messages[i].fromUser});
    }
};

std::shared_ptr<VectorSource> storedSource(int count, const std::function<std::string(int)>& text) {
    auto source = std::make_shared<VectorSource>();
    for (int i = 0; i < count; ++i)
        source->messages.push_back({i % 2 ? "Quorvel" : "You", text(i), i % 2 == 0});
    return source;
}

int lineSpacing() {
    return static_cast<int>(QFontMetricsF(TextFormats::standard().plain.font()).lineSpacing());
}

// The message's text fits inside its bubble with the design's margins, above the name line.
void expectFits(ConversationView& view, int i) {
    const QRect bubble = view.messageRect(i);
    const QRect text = view.messageTextRect(i);
    const QRect name = view.messageNameRect(i);
    EXPECT_EQ(text.top(), bubble.top() + 14) << i;
    EXPECT_EQ(text.left(), bubble.left() + 12) << i;
    EXPECT_EQ(text.width(), bubble.width() - 24) << i;
    EXPECT_GE(text.height(), lineSpacing()) << i;
    EXPECT_EQ(name.top(), text.bottom() + 1 + 4) << i;
    EXPECT_EQ(name.bottom() + 1, bubble.bottom() + 1 - 12) << i;
    EXPECT_EQ(bubble.height(), text.height() + 44) << i;
}

// Each bubble starts 8 px below the one above; the first 10 px below the top of the page.
void expectStacked(ConversationView& view) {
    const int scrolled = view.verticalScrollBar()->value();
    ASSERT_GT(view.messageCount(), 0);
    EXPECT_EQ(view.messageRect(0).top() + scrolled, 10);
    for (int i = 1; i < view.messageCount(); ++i)
        ASSERT_EQ(view.messageRect(i).top(), view.messageRect(i - 1).bottom() + 1 + 8) << i;
    if (view.hasProgress()) {
        EXPECT_EQ(view.progressRect().top(),
                  view.messageRect(view.messageCount() - 1).bottom() + 1 + 8);
    }
}

QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

void expectColour(const QImage& image, QPoint at, const QColor& wanted) {
    const QColor got = image.pixelColor(at * image.devicePixelRatio());
    EXPECT_LE(std::abs(got.red() - wanted.red()), 2) << got.name().toStdString();
    EXPECT_LE(std::abs(got.green() - wanted.green()), 2) << got.name().toStdString();
    EXPECT_LE(std::abs(got.blue() - wanted.blue()), 2) << got.name().toStdString();
}

TEST(ConversationPage, PlacesBubblesAsDesigned) {
    Page p;
    p.page.addMessageBubble("You", "Hello there", true);
    p.page.addMessageBubble("Quorvel", "Hi! **How** can I help?", false);
    p.page.addMessageBubble("System", "", false);
    settle();
    EXPECT_EQ(p.page.conversationId(), "c-1");
    const QRect user = p.view.messageRect(0);
    EXPECT_EQ(user, QRect(229, 10, 735, user.height()));
    EXPECT_EQ(p.view.messageRect(1).left(), 16);
    EXPECT_EQ(p.view.messageRect(1).width(), 735);
    expectStacked(p.view);
    for (int i = 0; i < 3; ++i) expectFits(p.view, i);
    // One line of 13 px text: about the design's 22 px text height, never clipped.
    EXPECT_LE(std::abs(user.height() - 66), 6);
    EXPECT_EQ(seen(&p.page), (std::vector<std::string>{
                                 "You: Hello there", "Quorvel: Hi! How can I help?", "System: "}));
    // The bubbles are painted in the design's colours over the white page.
    const ChatPalette light = ChatPalette::light();
    const QImage image = p.view.viewport()->grab().toImage();
    expectColour(image, user.topLeft() + QPoint(300, user.height() / 2 + 3),
                 over(light.user.background, light.page));
    const QRect answer = p.view.messageRect(1);
    expectColour(image, answer.topLeft() + QPoint(500, 6),
                 over(light.other.background, light.page));
    expectColour(image, QPoint(990, answer.top() + 5), light.page);
}

TEST(ConversationPage, LongAnswersAreNeverClipped) {
    Page p;
    std::string lines;
    for (int i = 1; i <= 40; ++i) lines += "line " + std::to_string(i) + "\n";
    p.page.addMessageBubble("Quorvel", std::string(2000, 'x'), false);  // one long word
    p.page.addMessageBubble("Quorvel", lines, false);
    p.page.addMessageBubble("You", std::string(1500, 'y') + " " + std::string(500, 'z'), true);
    settle();
    for (int i = 0; i < 3; ++i) {
        expectFits(p.view, i);
        // The design's estimate (L / 88 lines of 18 px) would have clipped these.
        EXPECT_GT(p.view.messageTextRect(i).height(), 18 * 2) << i;
    }
    EXPECT_GE(p.view.messageTextRect(1).height(), 40 * lineSpacing());
    expectStacked(p.view);
}

TEST(ConversationPage, ProgressRowStaysLast) {
    Page p;
    p.page.addMessageBubble("You", "first", true);
    p.page.showIndicator("Thinking...");
    settle();
    ASSERT_TRUE(p.view.hasProgress());
    const QRect row = p.view.progressRect();
    EXPECT_EQ(row, QRect(16, p.view.messageRect(0).height() + 18, 200, 40));
    EXPECT_EQ(p.view.progressLabel(), "Thinking...");
    BusySpinner* spinner = p.view.spinner();
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_EQ(spinner->geometry().topLeft(), row.topLeft() + QPoint(12, 12));
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_EQ(p.view.stopButton()->geometry().right(), row.right() - 12);
    EXPECT_TRUE(row.contains(p.view.progressLabelRect()));

    p.page.addMessageBubble("You", "second", true);
    p.page.addMessageBubble("Quorvel", "an answer to the first", false);
    settle();
    EXPECT_EQ(p.view.messageCount(), 3);
    expectStacked(p.view);
    EXPECT_EQ(seen(&p.page).back(), "[Thinking...] ");
}

TEST(ConversationPage, IndicatorIsReplacedInPlaceAndItsPlaceReused) {
    Page p;
    p.page.removeIndicator();  // none shown: nothing happens
    p.page.replaceIndicatorIfShown("Executing tools...");
    EXPECT_FALSE(p.view.hasProgress());
    p.page.addMessageBubble("You", "question", true);
    p.page.showIndicator("Thinking...");
    settle();
    const QPoint place = p.view.progressRect().topLeft();
    p.page.replaceIndicatorIfShown("Executing tools...");
    settle();
    ASSERT_TRUE(p.view.hasProgress());
    EXPECT_EQ(p.view.progressLabel(), "Executing tools...");
    EXPECT_EQ(p.view.progressRect().topLeft(), place);
    p.page.removeIndicator();
    p.page.addMessageBubble("Quorvel", "answer", false);
    settle();
    EXPECT_FALSE(p.view.hasProgress());
    EXPECT_EQ(p.view.messageRect(1).topLeft(), place);
    EXPECT_EQ(p.view.messageCount(), 2);
}

TEST(ConversationPage, WidthsFollowThePage) {
    Page p;
    p.page.addMessageBubble("You", "mine", true);
    p.page.addMessageBubble("Quorvel", "theirs", false);
    p.page.showIndicator("Thinking...");
    p.page.resize(800, 500);
    settle();
    const int width = static_cast<int>(std::lround(800 * 735.0 / 1024));
    EXPECT_EQ(p.view.messageRect(0).width(), width);
    EXPECT_EQ(p.view.messageRect(0).right() + 1, 800 - 60);
    EXPECT_EQ(p.view.messageRect(1).left(), 16);
    EXPECT_EQ(p.view.messageRect(1).width(), width);
    expectFits(p.view, 0);
    expectStacked(p.view);
}

// In a wide window the text column stops at a comfortable measure, and questions and answers
// stay as close as at the default width, in the middle of the window.
TEST(ConversationPage, WideWindowsKeepAReadableColumn) {
    Page p(1700, 700);
    p.page.addMessageBubble("You", std::string(400, 'q') + " question", true);
    p.page.addMessageBubble("Quorvel", std::string(400, 'a') + " answer", false);
    settle();
    const QRect user = p.view.messageRect(0);
    const QRect answer = p.view.messageRect(1);
    const double perChar = QFontMetricsF(TextFormats::standard().plain.font())
                               .horizontalAdvance(QStringLiteral("the quick brown fox jumps ")) /
                           26;
    EXPECT_LE(p.view.messageTextRect(1).width(), std::max(711.0, 95 * perChar));
    EXPECT_GE(answer.width(), 735);
    EXPECT_EQ(user.width(), answer.width());
    // As far apart as at 1024 px (948 px from the answer's left to the question's right).
    EXPECT_LE(user.right() + 1 - answer.left(), 948.0 * answer.width() / 735 + 2);
    const int leftRoom = answer.left() - 16;
    const int rightRoom = p.view.width() - user.right() - 1 - 60;
    EXPECT_LE(std::abs(leftRoom - rightRoom), 1) << "the column stands in the middle";
    EXPECT_GT(leftRoom, 200);
}

TEST(ConversationPage, UserTextIsShownAsTypedAndAnswersFormatted) {
    using namespace std::string_literals;
    Page p;
    p.page.addMessageBubble("You\0"s, "**not bold** <i>x</i>\0!"s, true);
    p.page.addMessageBubble("Quorvel", "**bold**\0 and `code`"s, false);
    EXPECT_EQ(seen(&p.page),
              (std::vector<std::string>{"You: **not bold** <i>x</i>!", "Quorvel: bold and code"}));
    EXPECT_TRUE(p.view.isFromUser(0));
    EXPECT_FALSE(p.view.isFromUser(1));
    EXPECT_EQ(p.view.messageSource(1), "**bold**\0 and `code`"s) << "kept as written";
}

TEST(ConversationPage, EmptyPageShowsAQuietHintUntilTheFirstMessage) {
    Page p;
    EXPECT_EQ(p.view.shownHint(), ConversationView::hintText());
    const QImage empty = p.view.viewport()->grab().toImage();
    const QColor page = ChatPalette::light().page;
    bool inked = false;
    const QPoint middle = p.view.viewport()->rect().center();
    for (int x = middle.x() - 150; x < middle.x() + 150 && !inked; ++x)
        for (int y = middle.y() - 10; y < middle.y() + 10; ++y)
            if (empty.pixelColor(QPoint(x, y) * empty.devicePixelRatio()) != page) inked = true;
    EXPECT_TRUE(inked) << "the hint is drawn in the middle";
    p.page.addMessageBubble("You", "hi", true);
    EXPECT_EQ(p.view.shownHint(), "");
}

TEST(ConversationPage, LiveAnswerIsBatchedAndShownFormatted) {
    Page p;
    p.page.showIndicator("Thinking...");
    std::string whole;
    for (int i = 0; i < 2000; ++i) {
        const std::string piece =
            i % 50 == 49 ? "\n- **item** " : "wörd_" + std::to_string(i) + " ";
        p.page.appendAnswerText(piece);
        whole += piece;
    }
    EXPECT_FALSE(p.view.hasLiveText());  // nothing shown before the batch timer
    QTextDocument expected;
    set_answer_text(expected, whole);
    QTRY_COMPARE_WITH_TIMEOUT(p.view.liveText(), expected.toPlainText(), 5000);
    settle();
    // Now as wide as a message and tall enough for the text, still last on the page.
    EXPECT_EQ(p.view.progressRect().width(), 735);
    EXPECT_GT(p.view.progressRect().height(), 40 * lineSpacing());
    EXPECT_LT(p.view.progressLabelRect().top(), p.view.progressRect().bottom());
    p.page.addMessageBubble("You", "meanwhile", true);
    settle();
    expectStacked(p.view);
    EXPECT_EQ(seen(&p.page).back(), "[Thinking...] " + expected.toPlainText().toStdString());
}

// A live answer of 40 lines streamed in small pieces is shown whole while it still arrives, its
// label line below it, the view following it down.
TEST(ConversationPage, LiveAnswerShowsEveryLineBeforeItEnds) {
    Page p(1024, 1000);
    p.page.addMessageBubble("You", "Tell me forty things.", true);
    p.page.showIndicator("Thinking...");
    std::string answer;
    for (int i = 1; i <= 40; ++i) answer += "Thing number " + std::to_string(i) + " is **fine**\n";
    for (size_t at = 0; at < answer.size(); at += 5) p.page.appendAnswerText(answer.substr(at, 5));
    QTRY_COMPARE_WITH_TIMEOUT(p.view.liveText().count(QLatin1Char('\n')), 39, 5000);
    settle();
    ASSERT_TRUE(p.view.hasProgress()) << "still arriving";
    const QRect row = p.view.progressRect();
    ASSERT_TRUE(p.view.viewport()->rect().contains(row)) << "followed to the bottom";
    // Count the lines of ink in the row's text area of a real render.
    const QImage image = p.view.viewport()->grab().toImage();
    const QRect text(row.left() + 12, row.top() + 14, 300,
                     p.view.progressLabelRect().top() - row.top() - 14);
    int lines = 0;
    bool inLine = false;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        bool ink = false;
        for (int x = text.left(); x <= text.right() && !ink; ++x)
            ink = qGray(image.pixel(QPoint(x, y) * image.devicePixelRatio())) < 128;
        if (ink && !inLine) ++lines;
        inLine = ink;
    }
    EXPECT_EQ(lines, 40);
    EXPECT_GT(p.view.progressLabelRect().top(), text.bottom() - 4) << "the label stays below";
}

// A flood of text arriving within one frame is shown a batch at a time, never splitting a
// character, so the window keeps answering; in the end all of it is there.
TEST(ConversationPage, LiveFloodIsShownInBoundedBatches) {
    Page p;
    p.page.showIndicator("Thinking...");
    std::string whole;
    while (whole.size() < 5 * ConversationPage::LIVE_BATCH_MAX_BYTES) whole += "äöü line\n";
    p.page.appendAnswerText(whole);
    QTRY_VERIFY_WITH_TIMEOUT(p.view.hasLiveText(), 2000);
    const QString first = p.view.liveText();
    EXPECT_LT(first.toUtf8().size(), static_cast<qsizetype>(whole.size()) / 2);
    EXPECT_FALSE(first.contains(QChar::ReplacementCharacter));
    QTextDocument expected;
    set_answer_text(expected, whole);
    QTRY_COMPARE_WITH_TIMEOUT(p.view.liveText(), expected.toPlainText(), 10000);
}

TEST(ConversationPage, LiveAnswersCanBeTurnedOff) {
    Page p;
    p.page.appendAnswerText("no progress row, dropped");
    p.page.setLiveAnswers(false);
    p.page.showIndicator("Thinking...");
    p.page.appendAnswerText("hidden");
    QTest::qWait(3 * ConversationPage::LIVE_BATCH_MS);
    EXPECT_FALSE(p.view.hasLiveText());
    EXPECT_EQ(p.view.progressRect().size(), QSize(200, 40));
}

TEST(ConversationPage, StopButtonAsksToStop) {
    Page p;
    p.page.showIndicator("Thinking...");
    QSignalSpy stops(&p.page, &ConversationPage::stopRequested);
    // The caller takes the progress row away from inside the click: that must be safe.
    QObject::connect(&p.page, &ConversationPage::stopRequested, &p.page,
                     [&] { p.page.removeIndicator(); });
    QPushButton* stop = p.view.stopButton();
    EXPECT_EQ(stop->text(), "Stop");
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_FALSE(p.view.hasProgress());
    EXPECT_FALSE(stop->isVisible());
    settle();
}

TEST(ConversationPage, FollowsNewMessagesOnlyFromTheBottom) {
    Page p(1024, 300);
    for (int i = 0; i < 20; ++i) p.page.addMessageBubble("You", "message", true);
    settle();
    QScrollBar* bar = p.view.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int before = bar->maximum();
    p.page.addMessageBubble("Quorvel", "answer", false);
    settle();
    EXPECT_GT(bar->maximum(), before);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(p.view.viewport()->rect().contains(p.view.messageRect(20)));

    bar->setValue(0);  // the user scrolls up to read
    p.page.addMessageBubble("Quorvel", "another", false);
    p.page.showIndicator("Thinking...");
    p.page.appendAnswerText("growing\nand growing\n");
    settle();
    EXPECT_EQ(bar->value(), 0);
}

// A conversation of 20,000 stored messages opens with a few screens' worth of layouts; the rest
// are measured afterwards, each at most once, while the layouts kept stay within the cache.
TEST(ConversationPage, LongConversationIsLaidOutWhereItIsSeen) {
    ConversationPage page("long");
    page.resize(1024, 668);
    auto source = storedSource(20000, [](int i) {
        return i % 2 ? "Answer " + std::to_string(i) + " with **some** words"
                     : "Question " + std::to_string(i);
    });
    page.setStoredMessages(20000, source);
    page.show();
    // The opening is what is laid out before the first paint ends; measuring the rest runs from
    // the event loop afterwards, in slices a loaded machine makes smaller or larger.
    QApplication::sendPostedEvents();
    ConversationView& view = *page.view();
    view.viewport()->repaint();
    const size_t opening = view.layoutsMade();
    settle();
    EXPECT_EQ(view.messageCount(), 20000);
    EXPECT_EQ(view.messageText(19999).toStdString(), "Answer 19999 with some words");
    EXPECT_GT(opening, 0u);
    EXPECT_LE(opening, 100u) << "a few screens' worth, not the conversation";
    EXPECT_TRUE(view.viewport()->rect().contains(view.messageRect(19999)));
    QTRY_VERIFY_WITH_TIMEOUT(view.fullyMeasured(), 300000);
    EXPECT_LE(view.layoutsMade(), 20000u + opening) << "each message measured at most once";
    EXPECT_LE(view.cachedLayoutsOutOfSight(), view.cacheLimits().entries);
    EXPECT_TRUE(view.viewport()->rect().contains(view.messageRect(19999)));
}

// Scrolling through a conversation keeps the layouts in sight and only a few others.
TEST(ConversationPage, LayoutCacheStaysWithinItsCap) {
    ConversationPage page("scrolled");
    page.resize(1024, 668);
    page.setStoredMessages(2000, storedSource(2000, [](int i) {
                               return "message " + std::to_string(i) + "\n" +
                                      std::string(static_cast<size_t>(i % 300), 'w');
                           }));
    page.show();
    settle();
    ConversationView& view = *page.view();
    QScrollBar* bar = view.verticalScrollBar();
    size_t most = 0;
    size_t mostOutOfSight = 0;
    for (int value = bar->maximum(); value > 0; value -= bar->pageStep()) {
        bar->setValue(value);
        QApplication::processEvents();
        most = std::max(most, view.cachedLayouts());
        mostOutOfSight = std::max(mostOutOfSight, view.cachedLayoutsOutOfSight());
    }
    EXPECT_LE(mostOutOfSight, view.cacheLimits().entries);
    // Two screens of these messages (the last two looks) hold well under 100.
    EXPECT_LE(most, view.cacheLimits().entries + 100);
    EXPECT_GT(most, 20u) << "the screens passed through were laid out";
    EXPECT_TRUE(view.viewport()->rect().intersects(view.messageRect(0)) || bar->value() > 0);
}

// Whatever is in sight stays cached however heavy (no layout made again on every look); of the
// rest, only the most recently used within the limits.
TEST(LayoutCache, KeepsTheLastTwoLooksAndFewOthers) {
    LayoutCache cache({2, 100});
    const auto layout = [](size_t chars) {
        return std::make_unique<MessageLayout>(MessageLayout::Format::Plain,
                                               std::string(chars, 'x'));
    };
    cache.newSight();
    for (uint32_t m = 0; m < 3; ++m) cache.insert({m, 0}, layout(500));
    EXPECT_EQ(cache.size(), 3u) << "all in sight, though over the limits";
    cache.newSight();
    EXPECT_NE(cache.find({1, 0}), nullptr);
    cache.insert({3, 0}, layout(10));
    EXPECT_EQ(cache.size(), 4u) << "the look before is kept too";
    EXPECT_EQ(cache.sizeOutOfSight(), 0u);
    cache.newSight();
    EXPECT_EQ(cache.peek({0, 0}), nullptr) << "out of sight and over the weight";
    EXPECT_EQ(cache.peek({2, 0}), nullptr);
    EXPECT_NE(cache.peek({1, 0}), nullptr);
    cache.newSight();
    EXPECT_EQ(cache.peek({1, 0}), nullptr) << "the least recently used goes first";
    EXPECT_NE(cache.peek({3, 0}), nullptr) << "light enough to keep";
    EXPECT_EQ(cache.sizeOutOfSight(), 1u);
    cache.erase({3, 0});
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.weightOutOfSight(), 0u);
}

// Heights measured above what the user reads never move it.
TEST(ConversationPage, MeasuringAboveDoesNotMoveWhatTheUserReads) {
    ConversationPage page("stored");
    page.resize(1024, 668);
    page.setStoredMessages(400, storedSource(400, [](int i) {
                               return "m " + std::to_string(i) + " " +
                                      std::string(static_cast<size_t>(i * 7 % 500), 'k');
                           }));
    page.show();
    settle();
    ConversationView& view = *page.view();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() - 300);  // the user scrolls up a little
    settle();
    const QRect read = view.messageRect(390);
    QTRY_VERIFY_WITH_TIMEOUT(view.fullyMeasured(), 60000);
    settle();
    EXPECT_EQ(view.messageRect(390), read);
    EXPECT_FALSE(view.followsBottom());
}

// The search's jump goes straight into a region never laid out, and the message stays in view
// while the rest is measured.
TEST(ConversationPage, JumpsIntoARegionNotLaidOut) {
    ConversationPage page("jump");
    page.resize(1024, 668);
    page.setStoredMessages(5000, storedSource(5000, [](int i) {
                               return "message " + std::to_string(i) + " " +
                                      std::string(static_cast<size_t>(i % 97) * 5, 'z');
                           }));
    page.scrollToMessage(7);  // asked before the page is shown
    page.show();
    settle();
    ConversationView& view = *page.view();
    EXPECT_EQ(view.highlightedMessage(), 7);
    EXPECT_TRUE(view.viewport()->rect().contains(view.messageRect(7)));
    const QRect shown = view.messageRect(7);
    EXPECT_LE(std::abs(shown.center().y() - view.viewport()->rect().center().y()), 2);
    QTRY_VERIFY_WITH_TIMEOUT(view.fullyMeasured(), 120000);
    settle();
    EXPECT_EQ(view.messageRect(7), shown);
    view.scrollToMessage(3000);
    EXPECT_EQ(view.highlightedMessage(), 3000);
    EXPECT_TRUE(view.viewport()->rect().contains(view.messageRect(3000)));
    QTRY_COMPARE_WITH_TIMEOUT(view.highlightedMessage(), -1, ConversationView::HIGHLIGHT_MS + 5000);
}

// A stored conversation's page reads nothing until it is first shown; what it is told before
// that shows below the stored messages, as if it had been shown all along.
TEST(ConversationPage, StoredPageIsReadWhenFirstShownWithWhatItWasToldBefore) {
    std::vector<std::string> expected;
    auto source = storedSource(70, [](int i) { return "stored " + std::to_string(i); });
    for (const auto& m : source->messages) expected.push_back(m.sender + ": " + m.text);

    ConversationPage quiet("quiet");
    quiet.resize(1024, 668);
    quiet.setStoredMessages(70, source);
    EXPECT_EQ(source->visits, 0);
    quiet.show();
    settle();
    EXPECT_GT(source->visits, 0);
    EXPECT_EQ(seen(&quiet), expected);
    EXPECT_TRUE(quiet.view()->viewport()->rect().contains(quiet.view()->messageRect(69)))
        << "the newest in sight";

    source->visits = 0;
    ConversationPage told("told");
    told.resize(1024, 668);
    told.setStoredMessages(70, source);
    told.addMessageBubble("You", "sent before it was shown", true);
    told.showIndicator("Thinking...");
    told.appendAnswerText("**so** far");
    told.addMessageBubble("You", "and another", true);
    EXPECT_EQ(source->visits, 0);
    told.show();
    settle();
    QTRY_VERIFY(told.view()->hasLiveText());
    expected.push_back("You: sent before it was shown");
    expected.push_back("You: and another");
    expected.push_back("[Thinking...] so far");
    EXPECT_EQ(seen(&told), expected);
    expectStacked(*told.view());
}

// A stored 50 MiB answer and a 1 MiB word open without one long step: the texts are cut into
// pieces a slice per turn of the event loop (the window answering meanwhile), and only the
// pieces in sight are laid out, none larger than a piece.
TEST(ConversationPage, HugeMessagesOpenInSmallSteps) {
    std::string huge;
    huge.reserve(50u << 20);
    while (huge.size() < (50u << 20))
        huge += "A paragraph of a very long answer, with *words*.\n\n";
    const std::string word(1 << 20, 'w');
    auto source = std::make_shared<VectorSource>();
    source->messages = {
        {"Quorvel", huge, false}, {"You", "and one word:", true}, {"Quorvel", word, false}};
    ConversationPage page("huge");
    page.resize(1024, 668);
    page.setStoredMessages(3, source);
    page.show();
    settle();
    ConversationView& view = *page.view();
    EXPECT_FALSE(view.fullyMeasured()) << "50 MiB are cut over many turns, not in one";
    page.addMessageBubble("You", "still answering?", true);
    settle();
    EXPECT_TRUE(view.viewport()->rect().contains(view.messageRect(3))) << "shown meanwhile";

    QTRY_VERIFY_WITH_TIMEOUT(view.fullyMeasured(), 300000);
    settle();
    EXPECT_LE(view.layoutsMade(), 20u) << "the pieces in sight, not the texts";
    const size_t piece = 2 * MessageRows::PIECE_BYTES;
    EXPECT_LE(view.largestLayout(), piece);
    EXPECT_EQ(view.messageText(3).toStdString(), "still answering?");
    const QRect last = view.messageRect(2);
    EXPECT_GE(last.height(), 1000) << "the word wraps over many lines";
    view.scrollToMessage(2);
    settle();
    const QRect shown = view.messageRect(2);
    // The end of the word: its last characters are under the text's bottom lines.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + shown.bottom() -
                                       view.viewport()->height() + 20);
    settle();
    const QRect end = view.messageRect(2);
    const ConversationView::Hit hit =
        view.hitTest(QPoint(end.left() + 20, end.bottom() - 12 - 14 - 4 - 5));
    EXPECT_EQ(hit.row, 2);
    EXPECT_GT(hit.point.piece, 10u);
    view.scrollToMessage(0);
    settle();
    EXPECT_LE(view.layoutsMade(), 40u);
    EXPECT_LE(view.largestLayout(), piece);
    EXPECT_TRUE(view.viewport()->rect().intersects(view.messageRect(0)));
    const ConversationView::Hit top =
        view.hitTest(view.messageTextRect(0).topLeft() + QPoint(2, 2));
    EXPECT_EQ(top.row, 0);
    EXPECT_EQ(top.point.piece, 0u);
}

// Screen readers read a list named "Messages" with an item per message.
TEST(ConversationPage, EachMessageIsReadByAssistiveTechnology) {
    Page p;
    p.page.addMessageBubble("You", "What is the **weather**?", true);
    p.page.addMessageBubble("Quorvel", "It is **sunny** today.", false);
    p.page.showIndicator("Thinking...");
    settle();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&p.view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), "Messages");
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_GE(list->childCount(), 3);
    QAccessibleInterface* answer = list->child(1);
    EXPECT_EQ(answer->text(QAccessible::Name), "Quorvel: It is sunny today.");
    EXPECT_EQ(answer->role(), QAccessible::ListItem);
    ASSERT_NE(answer->textInterface(), nullptr);
    EXPECT_EQ(answer->textInterface()->text(0, answer->textInterface()->characterCount()),
              "It is sunny today.");
    EXPECT_EQ(list->indexOfChild(answer), 1);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "You: What is the **weather**?");
    EXPECT_EQ(list->child(2)->text(QAccessible::Name), "Thinking...");
    EXPECT_EQ(list->child(3)->text(QAccessible::Name), "Stop");
}

}  // namespace
}  // namespace quorvel::ui
