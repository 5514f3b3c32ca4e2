// One run of a long conversation opening, in this process, for bench/open_bench.py, which runs
// each scenario in a fresh process (so memory figures are the scenario's own) and compares them:
//   open_probe ours N       the program's main window over a stored conversation of N messages
//   open_probe stock N      the stock window showing the same texts as Markdown in a QTextBrowser
//   open_probe session N    N answers of 4 KB streamed into a conversation, as turns stream them
//   open_probe huge 0       the main window over a conversation with a 50 MiB answer and an
//                           answer of one 1 MiB word
// It prints one line of JSON. Times are milliseconds from just before the QApplication exists.
// Opening: first paint with messages; "usable" once a key typed at the first paint is shown and
// ten scroll steps have reached the top of the conversation; "settled" once no more work is
// done. The UI thread's longest wait is measured from the first paint to settling.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/chat/running_turns.h"
#include "core/state/store.h"
#include "quiet_stderr.h"
#include "stock_parts.h"
#include "stored_history.h"
#include "support/null_services.h"
#include "support/recording_view.h"
#include "ui/bridge/QtChatView.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/StateMessageSource.h"
#include "ui/view/ConversationView.h"
#include "ui_stall_probe.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

QElapsedTimer g_clock;

double now() {
    return static_cast<double>(g_clock.nsecsElapsed()) / 1e6;
}

// With OPEN_PROBE_TRACE set, notes each phase on standard error.
void trace(const char* phase) {
    if (qEnvironmentVariableIsSet("OPEN_PROBE_TRACE"))
        std::fprintf(stderr, "open_probe: %.1f ms %s\n", now(), phase);
}

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Resident and peak resident memory, MiB.
std::pair<double, double> memoryMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

// Runs the event loop until `done()` holds, looking every `everyMs`; false after `limitMs`.
bool waitFor(const std::function<bool()>& done, double limitMs = 600000, int everyMs = 1) {
    const double end = now() + limitMs;
    if (done()) return true;
    QEventLoop loop;
    QTimer look;
    bool held = false;
    QObject::connect(&look, &QTimer::timeout, [&] {
        held = done();
        if (held || now() > end) loop.quit();
    });
    look.start(everyMs);
    loop.exec();
    if (!held) std::fprintf(stderr, "open_probe: gave up waiting after %.0f ms\n", limitMs);
    return held;
}

// Until the process has used (almost) no processor time for a quarter of a second.
void waitUntilIdle() {
    for (int round = 0; round < 400; ++round) {
        const double before = cpuMs();
        const double until = now() + 250;
        waitFor([&] { return now() >= until; }, 1000, 50);
        if (cpuMs() - before < 5) return;
    }
}

// Notes when the watched widgets were last painted.
class PaintWatch : public QObject {
  public:
    std::function<bool()> counts = [] { return true; };
    double firstPaint = -1;
    double lastPaint = -1;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && counts()) {
            lastPaint = now();
            if (firstPaint < 0) firstPaint = lastPaint;
        }
        return false;
    }
};

struct Opening {
    double firstPaint = 0, usable = 0, settled = 0, maxWait = 0, scrollMaxWait = 0, maxBusy = 0,
           scrollMaxBusy = 0;
};

// From the first paint: a key typed into `field` and ten scroll steps to the top of `bar`, each
// waited for until painted; then until nothing more is done (`settled()` holds and the process
// is idle).
Opening useAfterFirstPaint(QScrollBar* bar, QLineEdit* field, PaintWatch& page,
                           const std::function<bool()>& settled) {
    Opening o;
    waitFor([&] { return page.firstPaint >= 0; });
    o.firstPaint = page.firstPaint;
    bench::UiStallProbe probe;
    PaintWatch typed;
    field->installEventFilter(&typed);
    QApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    QApplication::postEvent(field,
                            new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x"));
    double keyShown = -1;
    double scrollWorst = 0;
    trace("first paint");
    for (int step = 1; step <= 10; ++step) {
        bench::UiStallProbe scroll;
        const double asked = now();
        const int target = bar->maximum() * (10 - step) / 10;
        if (bar->value() != target) {
            bar->setValue(target);
            waitFor([&] { return page.lastPaint > asked; }, 60000);
        }
        scroll.stop();
        scrollWorst = std::max(scrollWorst, scroll.longestStallMs());
        o.scrollMaxBusy = std::max(o.scrollMaxBusy, scroll.longestBusyMs());
        if (keyShown < 0 && field->text() == "x" && typed.lastPaint > 0) keyShown = typed.lastPaint;
    }
    trace("at the top");
    waitFor([&] { return field->text() == "x" && typed.lastPaint > 0; }, 60000);
    trace("key shown");
    if (keyShown < 0) keyShown = typed.lastPaint;
    o.usable = std::max(keyShown, page.lastPaint);
    waitFor(settled);
    probe.stop();
    o.maxWait = probe.longestStallMs();
    o.maxBusy = probe.longestBusyMs();
    trace("settled");
    waitUntilIdle();
    trace("idle");
    o.settled = now();
    o.scrollMaxWait = scrollWorst;
    return o;
}

void print(const char* scenario, int count, const Opening& o, double extra = -1) {
    const auto [rss, peak] = memoryMib();
    std::printf(
        "{\"scenario\": \"%s\", \"messages\": %d, \"first_paint_ms\": %.1f, \"usable_ms\": %.1f, "
        "\"settled_ms\": %.1f, \"max_wait_ms\": %.1f, \"scroll_max_wait_ms\": %.1f, "
        "\"max_busy_ms\": %.1f, \"scroll_max_busy_ms\": %.1f, \"rss_mib\": %.1f, "
        "\"peak_mib\": %.1f, \"cpu_ms\": %.0f, \"layouts\": %.0f}\n",
        scenario, count, o.firstPaint, o.usable, o.settled, o.maxWait, o.scrollMaxWait, o.maxBusy,
        o.scrollMaxBusy, rss, peak, cpuMs(), extra);
    std::fflush(stdout);
}

std::vector<std::string> history(int count) {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(bench::history_message(rng));
    return out;
}

struct TempHome {
    fs::path path;
    TempHome() {
        char pattern[] = "/tmp/quorvel-open-XXXXXX";
        path = mkdtemp(pattern);
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
    }
    ~TempHome() { fs::remove_all(path); }
};

// A 50 MiB answer of short paragraphs and a 1 MiB word, each after a question.
std::vector<std::string> hugeMessages() {
    std::string paragraphs;
    paragraphs.reserve(50u << 20);
    while (paragraphs.size() < (50u << 20))
        paragraphs += "A paragraph of a very long answer, with *some* words in it.\n\n";
    return {"Everything, please.", std::move(paragraphs), "And one word?",
            std::string(1u << 20, 'w')};
}

// Stores `texts` as one conversation from a child process, so that this one holds only what the
// program holds (as in the stock scenario) and its allocator starts as a fresh program's does
// (a big file written here first would change where its later allocations come from).
bool storeConversation(const std::vector<std::string>& texts) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        Conversation c = new_conversation_record(1);
        c.title = "History";
        for (size_t i = 0; i < texts.size(); ++i)
            c.messages.push_back(
                new_message(i % 2 ? MessageRole::Assistant : MessageRole::User, texts[i]));
        _exit(save_conversation(c) ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ours(const char* scenario, std::vector<std::string> texts, char** argv) {
    TempHome home;
    const int count = static_cast<int>(texts.size());
    if (!storeConversation(texts)) return 1;
    texts = {};
    malloc_trim(0);
    g_clock.start();
    int argc = 1;
    QApplication app(argc, argv);
    SharedState state;
    {
        bench::QuietStderr quiet;
        BackgroundLoad load;
        state = load.get();
    }
    test::NoSecrets secrets;
    test::NoOpener opener;
    test::RecordingNotifier notifier;
    RunningTurns turns;
    ui::MainWindow window(state, ui::WindowServices{secrets, opener, turns, notifier});
    ui::ConversationView* view = window.selectedPage()->view();
    PaintWatch page;
    page.counts = [view] { return view->isLoaded() && view->messageCount() > 0; };
    view->viewport()->installEventFilter(&page);
    window.show();
    const Opening o = useAfterFirstPaint(view->verticalScrollBar(), window.input(), page,
                                         [view] { return view->fullyMeasured(); });
    print(scenario, count, o, static_cast<double>(view->layoutsMade()));
    return 0;
}

int stock(int count, char** argv) {
    TempHome home;
    const fs::path file = home.path / "conversation.md";
    {
        std::ofstream out(file);
        const auto texts = history(count);
        for (int i = 0; i < count; ++i) out << (i ? "\n\n" : "") << texts[static_cast<size_t>(i)];
    }
    malloc_trim(0);
    g_clock.start();
    int argc = 1;
    QApplication app(argc, argv);
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) return 1;
    QMainWindow window;
    auto* browser = new QTextBrowser;
    browser->setFrameShape(QFrame::NoFrame);
    browser->setMarkdown(QString::fromUtf8(in.readAll()));
    browser->moveCursor(QTextCursor::End);
    QLineEdit* field = bench::buildStockWindow(window, browser);
    PaintWatch page;
    browser->viewport()->installEventFilter(&page);
    window.show();
    const Opening o =
        useAfterFirstPaint(browser->verticalScrollBar(), field, page, [] { return true; });
    print("stock", count, o);
    return 0;
}

// A 4 KB answer as a model writes them.
std::string fourKiB(int k) {
    std::string out = "## Answer " + std::to_string(k) + "\n\n";
    while (out.size() < 4096)
        out += "A line with **bold** words, `code` and plain text that runs on for a while.\n";
    return out;
}

int session(int answers, char** argv) {
    g_clock.start();
    int argc = 1;
    QApplication app(argc, argv);
    AppState initial;
    Conversation c = new_conversation_record(1);
    const std::string id = c.id;
    initial.conversations.push_back(std::move(c));
    SharedState state = make_shared_state(std::move(initial));
    ui::ConversationPage page(id);
    page.resize(1024, 668);
    page.setStoredMessages(0, std::make_shared<ui::StateMessageSource>(state, id));
    page.show();
    ui::QtChatView bridge([&](const std::string& which) { return which == id ? &page : nullptr; });
    ui::ConversationView* view = page.view();

    constexpr int WARM_UP = 5;
    double rssBefore = 0, textAdded = 0, cpuFirst = 0, cpuLast = 0;
    for (int k = 0; k < answers + WARM_UP; ++k) {
        if (k == WARM_UP) {
            malloc_trim(0);
            rssBefore = memoryMib().first;
        }
        const std::string question = "Question " + std::to_string(k) + ": and then what?";
        const std::string answer = fourKiB(k);
        const double cpu = cpuMs();
        // As the send path does on the UI thread, and the turn on its worker.
        page.addMessageBubble("You", question, true);
        page.showIndicator("Thinking...");
        std::thread turn([&] {
            with_state_write(state, [&](AppState& s) {
                append_message(s, id, new_message(MessageRole::User, question));
            });
            for (size_t at = 0; at < answer.size(); at += 8)
                bridge.append_answer_text(id, answer.substr(at, 8));
            with_state_write(state, [&](AppState& s) {
                append_message(s, id, new_message(MessageRole::Assistant, answer));
            });
            bridge.remove_indicator(id);
            bridge.add_bubble(id, "Quorvel", answer, false);
        });
        const int expected = 2 * (k + 1);
        waitFor([&] { return view->messageCount() == expected && !view->hasProgress(); });
        turn.join();
        if (k >= WARM_UP) {
            textAdded += static_cast<double>(question.size() + answer.size());
            const double spent = cpuMs() - cpu;
            if (k < WARM_UP + 50) cpuFirst += spent;
            if (k >= WARM_UP + answers - 50) cpuLast += spent;
        }
    }
    waitFor([view] { return view->fullyMeasured(); });
    malloc_trim(0);
    const double growth = memoryMib().first - rssBefore;
    std::printf(
        "{\"scenario\": \"session\", \"answers\": %d, \"text_mib\": %.2f, "
        "\"rss_growth_mib\": %.2f, \"growth_per_text\": %.2f, \"cpu_first50_ms\": %.2f, "
        "\"cpu_last50_ms\": %.2f}\n",
        answers, textAdded / (1 << 20), growth, growth / (textAdded / (1 << 20)), cpuFirst / 50,
        cpuLast / 50);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|stock|session|huge COUNT\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string scenario = argv[1];
    const int count = std::atoi(argv[2]);
    if (scenario == "ours") return ours("ours", history(count), argv);
    if (scenario == "huge") return ours("huge", hugeMessages(), argv);
    if (scenario == "stock") return stock(count, argv);
    if (scenario == "session") return session(count, argv);
    return 2;
}
