// Draws a sample conversation page into a PNG, to look at: page_snapshot OUT.png [WIDTH HEIGHT]
// With QUORVEL_SNAPSHOT_ANSWER naming a file, that file's text is the answer shown.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "ui/chat/ConversationPage.h"

// Returns 2 on a usage error or an unreadable answer file, 1 when the PNG cannot be written and 0
// once it is saved.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    // The offscreen platform is only a fallback, so a caller who sets QT_QPA_PLATFORM can still
    // draw on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so WIDTH, HEIGHT and the optional fifth argument never reach
    // its own option parsing; appArgc lives as long as app, which keeps a reference to it.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    // The size is used only when both WIDTH and HEIGHT are given: "page_snapshot out.png 800"
    // still draws 1024 by 668, and a non-number reads as 0 through atoi.
    const int width = argc > 3 ? std::atoi(argv[2]) : 1024;
    const int height = argc > 3 ? std::atoi(argv[3]) : 668;

    quorvel::ui::ConversationPage page("sample");
    page.resize(width, height);
    page.addMessageBubble("You", "Can you **summarise** the plan? Use `code` <b>if</b> needed.",
                          true);
    std::string answer =
        "# The plan\n"
        "## Steps\n"
        "Here is what we do, in *three* steps with **bold** words and "
        "`inline_code()`:\n"
        "- first, read the `config.json` file\n"
        "* second, check the **results**\n"
        "- third, write a_short_note\n"
        "### Example\n"
        "```cpp\n"
        "int main() {\n"
        "    return 0;  // *not* italic\n"
        "}\n"
        "```\n"
        "That is all. A long word wraps anywhere: "
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.";
    if (const QString path = qEnvironmentVariable("QUORVEL_SNAPSHOT_ANSWER"); !path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 2;
        answer = file.readAll().toStdString();
    }
    page.addMessageBubble("Quorvel", answer, false);
    page.addMessageBubble("System", "No API key is set.", false);
    page.addMessageBubble("You", "And the weather?", true);
    page.showIndicator("Thinking...");
    page.show();
    // Several rounds of pending events run before drawing, so the page is laid out and shown
    // before it is drawn.
    for (int i = 0; i < 5; ++i) app.processEvents();
    // Any fifth argument turns this on, whatever it says.
    if (argc > 4) {  // a live answer in the progress bubble as well
        page.appendAnswerText("Checking the **forecast** for\n- today\n- tomor");
        // A local loop stopped by a 50 ms timer lets timed work run, which a bare processEvents
        // would not wait for.
        QEventLoop wait;
        QTimer::singleShot(50, &wait, &QEventLoop::quit);
        wait.exec();
        for (int i = 0; i < 5; ++i) app.processEvents();
    }
    // grab draws the widget itself, so this works offscreen too; the image format follows the
    // suffix of OUT.png.
    if (!page.grab().save(argv[1])) return 1;
    return 0;
}
