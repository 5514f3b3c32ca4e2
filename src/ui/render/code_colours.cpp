/*
 * Colours the code of code frames without blocking the UI. colourCode hands frames that name a
 * language to the document's ColourReceiver, which sends each frame's code as UTF-8 to the one
 * Worker thread; the worker runs the highlighter and posts the spans back through a QObject on the
 * UI thread, and deliver finds the receiver by id and the request by token. The receiver turns the
 * line and byte spans into UTF-16 ranges and sets them as layout formats of the frame's blocks,
 * BLOCKS_PER_TURN blocks per turn of the event loop. Each frame has at most one request in flight;
 * a change meanwhile asks once more when the answer comes.
 */
#include "ui/render/code_colours.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/highlight_module.h"
#include "platform/linux/module_loader.h"
#include "ui/render/answer_builder.h"
#include "ui/render/answer_style.h"

namespace quorvel::ui {

namespace {

// Blocks of code (of up to 2,000 characters each) given their colours per turn of the event
// loop.
constexpr std::size_t BLOCKS_PER_TURN = 64;

// `receiver` and `token` route the result back to one request of one receiver; `code` is the
// frame's code as UTF-8.
struct Job {
    quint64 receiver;
    quint64 token;
    std::string language;
    std::string code;
};

class ColourReceiver;

// The receivers by id, touched on the UI thread only: a result for a document gone is dropped.
std::map<quint64, QPointer<ColourReceiver>>& allReceivers() {
    static std::map<quint64, QPointer<ColourReceiver>> all;
    return all;
}

// Guards the factory between setCodeHighlighter on the UI thread and the worker's first job.
std::mutex factoryMutex;
std::function<std::unique_ptr<CodeHighlighter>()>& factory() {
    static std::function<std::unique_ptr<CodeHighlighter>()> make = [] {
        return std::make_unique<LazyCodeHighlighter>(program_module_paths(HIGHLIGHT_MODULE_NAME));
    };
    return make;
}

// Declared here because the worker's posted lambda calls it; it is defined after ColourReceiver,
// which it needs whole.
void deliver(quint64 receiver, quint64 token, std::vector<CodeSpan> spans,
             std::vector<CodeStyle> styles);

// One thread that asks the highlighter, job after job; stopped before the application object
// goes (its results are posted to it).
class Worker {
  public:
    // Made on the first post and never deleted; the post routine stops and joins the thread while
    // the application object is being destroyed.
    static Worker& instance() {
        static Worker* worker = [] {
            auto* w = new Worker;
            qAddPostRoutine([] { Worker::instance().stop(); });
            return w;
        }();
        return *worker;
    }

    // Once stopped, jobs are dropped. The wake-up is sent after the lock is released.
    void post(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    // The dispatcher is a child of the application object, so calls queued to it run on the UI
    // thread; a QCoreApplication must exist before the first post.
    Worker() : dispatcher_(new QObject(QCoreApplication::instance())) {
        thread_ = std::thread([this] { run(); });
    }

    // Queued jobs are thrown away; `halt_` is handed to the highlighter with a job that is already
    // running, and the join waits for that job to end.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        halt_ = true;
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        std::unique_ptr<CodeHighlighter> highlighter;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Stopping returns at once, even with jobs left (stop has cleared them).
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The highlighter is made on this thread at the first job and kept; a factory set
            // later by setCodeHighlighter is not used by this worker.
            if (!highlighter) {
                std::lock_guard lock(factoryMutex);
                highlighter = factory()();
            }
            std::vector<CodeSpan> spans = highlighter->highlight(job.language, job.code, halt_);
            std::vector<CodeStyle> styles = highlighter->styles();
            // The spans and styles move into the lambda, which runs deliver on the UI thread
            // through the dispatcher.
            QMetaObject::invokeMethod(
                dispatcher_,
                [r = job.receiver, t = job.token, spans = std::move(spans),
                 styles = std::move(styles)]() mutable {
                    deliver(r, t, std::move(spans), std::move(styles));
                },
                Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // An atomic outside the mutex, as it is read while a job runs without the lock.
    std::atomic<bool> halt_{false};
    QObject* dispatcher_;  // lives on the UI thread until the application object goes
    std::thread thread_;
};

// The blocks of a code frame's code (one, more for long code) and where each starts in the
// code: lines are apart by line separators in a block, or by the split between two blocks.
struct CodeBlock {
    QTextBlock block;
    // The offset in the code of the block's first character.
    int start;
};

// A block whose format has Continuation 2 was split where a line break stood, so one is added for
// that break. Example: code "ab\ncd" in blocks "ab" and "cd" gives starts 0 and 3, the index of
// 'c'. Each block adds its length less its block separator.
std::vector<CodeBlock> blocksOf(const QTextFrame& frame) {
    std::vector<CodeBlock> out;
    int at = 0;
    for (auto it = frame.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (!block.isValid() || block.blockFormat().hasProperty(CodeHeader)) continue;
        if (!out.empty() && block.blockFormat().intProperty(Continuation) == 2) ++at;
        out.push_back({block, at});
        at += block.length() - 1;
    }
    return out;
}

// UTF-16 offsets of a line's UTF-8 byte offsets.
std::vector<int> utf16Offsets(const QString& line) {
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(line.size()) * 2 + 1);
    for (int i = 0; i < line.size(); ++i) {
        const char32_t c = line[i].unicode();
        int bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            bytes = 4;
            out.insert(out.end(), static_cast<std::size_t>(bytes), i);
            ++i;
            continue;
        }
        out.insert(out.end(), static_cast<std::size_t>(bytes), i);
    }
    out.push_back(static_cast<int>(line.size()));
    return out;
}

// Colours the code blocks of one document; a child of the document, so it goes with it.
class ColourReceiver final : public QObject {
  public:
    // Ids come from a counter starting at 1. The document is the parent and so owns the receiver.
    explicit ColourReceiver(QTextDocument& document) : QObject(&document), document_(document) {
        static quint64 next = 0;
        id_ = ++next;
        allReceivers()[id_] = this;
        byDocument()[&document] = this;
    }
    // Erasing the id drops any result still on its way for this document.
    ~ColourReceiver() override {
        allReceivers().erase(id_);
        byDocument().erase(&document_);
    }

    // One receiver per document, made on first use.
    static ColourReceiver& of(QTextDocument& document) {
        const auto found = byDocument().find(&document);
        if (found != byDocument().end()) return *found->second;
        return *new ColourReceiver(document);
    }

    void setColoured(std::function<void()> coloured) { coloured_ = std::move(coloured); }

    void request(QTextFrame* frame) {
        // A null frame or one whose format already has CodeText asks for nothing.
        if (!frame || frame->frameFormat().hasProperty(CodeText)) return;
        Pending& p = pending_[frame];
        p.frame = frame;
        // One request at a time per block: a block that changed meanwhile is asked again when
        // the answer comes.
        if (p.inFlight) {
            p.again = true;
            return;
        }
        send(p);
    }

    // Tokens come from one counter for all receivers, so at most one pending entry matches.
    void receive(quint64 token, std::vector<CodeSpan> spans, std::vector<CodeStyle> styles) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            Pending& p = it->second;
            if (p.token != token) continue;
            p.inFlight = false;
            // The frame went while its code was being coloured: the entry is dropped.
            if (!p.frame) {
                pending_.erase(it);
                return;
            }
            const QString now = codeOf(*p.frame);
            // Code that only grew keeps the colours of its lines so far.
            if (now.startsWith(p.code)) colour(*p.frame, p.code, spans, styles);
            if (p.again || now != p.code) {
                p.again = false;
                send(p);
            } else {
                pending_.erase(it);
            }
            return;
        }
    }

  private:
    // The receiver of each document (a child of it, so it goes with it).
    static std::map<const QTextDocument*, ColourReceiver*>& byDocument() {
        static std::map<const QTextDocument*, ColourReceiver*> all;
        return all;
    }

    struct Pending {
        QPointer<QTextFrame> frame;
        QString code;
        quint64 token = 0;
        bool inFlight = false;
        bool again = false;
    };

    void send(Pending& p) {
        p.code = codeOf(*p.frame);
        const QByteArray code = p.code.toUtf8();
        // Code over MAX_COLOURED_CODE bytes is not sent and gets no colours.
        if (code.size() > static_cast<qsizetype>(MAX_COLOURED_CODE)) return;
        static quint64 tokens = 0;
        p.token = ++tokens;
        p.inFlight = true;
        Worker::instance().post(
            {id_, p.token, languageOf(*p.frame).toStdString(),
             std::string(code.constData(), static_cast<std::size_t>(code.size()))});
    }

    void colour(QTextFrame& frame, const QString& code, const std::vector<CodeSpan>& spans,
                const std::vector<CodeStyle>& styles) {
        // Light or dark colours follow the palette's base at the time the result arrives.
        const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
        std::vector<QTextCharFormat> formats(styles.size());
        for (std::size_t i = 0; i < styles.size(); ++i) {
            const std::string& colour = dark ? styles[i].dark : styles[i].light;
            if (!colour.empty()) formats[i].setForeground(QColor(QString::fromStdString(colour)));
        }
        // Where each line starts in the code.
        std::vector<int> lineStart = {0};
        for (int i = 0; i < code.size(); ++i)
            if (code[i] == QLatin1Char('\n')) lineStart.push_back(i + 1);
        lineStart.push_back(static_cast<int>(code.size()) + 1);
        // The spans as ranges of the code, in order.
        std::vector<QTextLayout::FormatRange> ranges;
        std::size_t line = SIZE_MAX;
        std::vector<int> offsets;
        for (const CodeSpan& span : spans) {
            // Spans past the last line, with an unknown style or with a style that has no colour,
            // are skipped.
            if (span.line + 1 >= lineStart.size() || span.style >= formats.size() ||
                !formats[span.style].hasProperty(QTextFormat::ForegroundBrush))
                continue;
            // The offsets are kept while spans follow one another on the same line.
            if (span.line != line) {
                line = span.line;
                offsets = utf16Offsets(
                    code.mid(lineStart[line], lineStart[line + 1] - 1 - lineStart[line]));
            }
            // Span offsets are UTF-8 bytes, and the end is clamped to the line's length. Example:
            // in "éx", a span at byte 2 of length 1 maps to UTF-16 1 to 2, the 'x'.
            const std::size_t end =
                std::min<std::size_t>(span.start + span.length, offsets.size() - 1);
            if (span.start >= end) continue;
            const int from = lineStart[line] + offsets[span.start];
            ranges.push_back({from, lineStart[line] + offsets[end] - from, formats[span.style]});
        }
        apply(QPointer<QTextFrame>(&frame), blocksOf(frame), std::move(ranges), 0);
    }

    // Sets the formats of the code's blocks from `first` on, some at a time.
    void apply(QPointer<QTextFrame> frame, std::vector<CodeBlock> blocks,
               std::vector<QTextLayout::FormatRange> ranges, std::size_t first) {
        if (!frame) return;
        const std::size_t last = std::min(blocks.size(), first + BLOCKS_PER_TURN);
        auto range = std::lower_bound(
            ranges.begin(), ranges.end(), first < blocks.size() ? blocks[first].start : 0,
            [](const QTextLayout::FormatRange& r, int at) { return r.start + r.length <= at; });
        for (std::size_t i = first; i < last; ++i) {
            const QTextBlock& block = blocks[i].block;
            if (!block.isValid() || !block.layout()) continue;
            const int start = blocks[i].start;
            const int end = start + block.length() - 1;
            QList<QTextLayout::FormatRange> own;
            // Ranges are clipped to the block and made relative to it; a range that runs past the
            // block's end is not passed, so the next block gets its rest.
            for (; range != ranges.end() && range->start < end; ++range) {
                const int from = std::max(range->start, start);
                const int to = std::min(range->start + range->length, end);
                if (from < to) own.append({from - start, to - from, range->format});
                if (range->start + range->length > end) break;
            }
            // A block that had no colours and gets none is left alone; otherwise setFormats
            // replaces its old colours and the dirty mark has it laid out again.
            if (own.isEmpty() && block.layout()->formats().isEmpty()) continue;
            block.layout()->setFormats(own);
            document_.markContentsDirty(block.position(), block.length());
        }
        if (coloured_) coloured_();
        // The rest waits for the next turn; with the receiver as context, the call is dropped if
        // the receiver is gone.
        if (last < blocks.size())
            QTimer::singleShot(
                0, this,
                [this, frame, blocks = std::move(blocks), ranges = std::move(ranges),
                 last]() mutable { apply(frame, std::move(blocks), std::move(ranges), last); });
    }

    QTextDocument& document_;
    quint64 id_ = 0;
    std::map<QTextFrame*, Pending> pending_;
    std::function<void()> coloured_;
};

// Runs on the UI thread: a result for a receiver already gone is dropped.
void deliver(quint64 receiver, quint64 token, std::vector<CodeSpan> spans,
             std::vector<CodeStyle> styles) {
    const auto found = allReceivers().find(receiver);
    if (found == allReceivers().end() || !found->second) return;
    found->second->receive(token, std::move(spans), std::move(styles));
}

}  // namespace

// Null frames and frames without a language are skipped; the receiver is made only when there are
// frames.
void colourCode(QTextDocument& document, std::vector<QPointer<QTextFrame>> frames) {
    if (frames.empty()) return;
    ColourReceiver& receiver = ColourReceiver::of(document);
    for (const QPointer<QTextFrame>& frame : frames)
        if (frame && !languageOf(*frame).isEmpty()) receiver.request(frame);
}

// Replaces the callback, which runs after each batch of blocks is coloured; makes the receiver if
// there is none.
void onCodeColoured(QTextDocument& document, std::function<void()> coloured) {
    ColourReceiver::of(document).setColoured(std::move(coloured));
}

// Only a worker that has not yet made its highlighter uses the new factory.
void setCodeHighlighter(std::function<std::unique_ptr<CodeHighlighter>()> make) {
    std::lock_guard lock(factoryMutex);
    factory() = std::move(make);
}

}  // namespace quorvel::ui
