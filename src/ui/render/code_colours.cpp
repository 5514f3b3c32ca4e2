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

// Lines of a block given their colours per turn of the event loop.
constexpr int LINES_PER_TURN = 400;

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

std::mutex factoryMutex;
std::function<std::unique_ptr<CodeHighlighter>()>& factory() {
    static std::function<std::unique_ptr<CodeHighlighter>()> make = [] {
        return std::make_unique<LazyCodeHighlighter>(program_module_paths(HIGHLIGHT_MODULE_NAME));
    };
    return make;
}

void deliver(quint64 receiver, quint64 token, std::vector<CodeSpan> spans,
             std::vector<CodeStyle> styles);

// One thread that asks the highlighter, job after job; stopped before the application object
// goes (its results are posted to it).
class Worker {
  public:
    static Worker& instance() {
        static Worker* worker = [] {
            auto* w = new Worker;
            qAddPostRoutine([] { Worker::instance().stop(); });
            return w;
        }();
        return *worker;
    }

    void post(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

  private:
    Worker() : dispatcher_(new QObject(QCoreApplication::instance())) {
        thread_ = std::thread([this] { run(); });
    }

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
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!highlighter) {
                std::lock_guard lock(factoryMutex);
                highlighter = factory()();
            }
            std::vector<CodeSpan> spans = highlighter->highlight(job.language, job.code, halt_);
            std::vector<CodeStyle> styles = highlighter->styles();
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
    std::atomic<bool> halt_{false};
    QObject* dispatcher_;  // lives on the UI thread until the application object goes
    std::thread thread_;
};

// A line of code: its blocks (one, or more for a long line) and its text.
struct Line {
    std::vector<QTextBlock> blocks;
    QString text;
};

std::vector<Line> linesOf(const QTextFrame& frame) {
    std::vector<Line> lines;
    for (auto it = frame.begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (!block.isValid() || block.blockFormat().hasProperty(CodeHeader)) continue;
        if (lines.empty() || !block.blockFormat().hasProperty(Continuation)) lines.emplace_back();
        lines.back().blocks.push_back(block);
        lines.back().text += block.text();
    }
    return lines;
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
    explicit ColourReceiver(QTextDocument& document) : QObject(&document), document_(document) {
        static quint64 next = 0;
        id_ = ++next;
        allReceivers()[id_] = this;
        byDocument()[&document] = this;
    }
    ~ColourReceiver() override {
        allReceivers().erase(id_);
        byDocument().erase(&document_);
    }

    static ColourReceiver& of(QTextDocument& document) {
        const auto found = byDocument().find(&document);
        if (found != byDocument().end()) return *found->second;
        return *new ColourReceiver(document);
    }

    void request(QTextFrame* frame) {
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

    void receive(quint64 token, std::vector<CodeSpan> spans, std::vector<CodeStyle> styles) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            Pending& p = it->second;
            if (p.token != token) continue;
            p.inFlight = false;
            if (!p.frame) {
                pending_.erase(it);
                return;
            }
            const QString now = codeOf(*p.frame);
            // Code that only grew keeps the colours of its lines so far.
            if (now.startsWith(p.code)) colour(*p.frame, spans, styles);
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
        if (code.size() > static_cast<qsizetype>(MAX_COLOURED_CODE)) return;
        static quint64 tokens = 0;
        p.token = ++tokens;
        p.inFlight = true;
        Worker::instance().post(
            {id_, p.token, languageOf(*p.frame).toStdString(),
             std::string(code.constData(), static_cast<std::size_t>(code.size()))});
    }

    void colour(QTextFrame& frame, const std::vector<CodeSpan>& spans,
                const std::vector<CodeStyle>& styles) {
        const bool dark = QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
        std::vector<QTextCharFormat> formats(styles.size());
        for (std::size_t i = 0; i < styles.size(); ++i) {
            const std::string& colour = dark ? styles[i].dark : styles[i].light;
            if (!colour.empty()) formats[i].setForeground(QColor(QString::fromStdString(colour)));
        }
        std::vector<Line> lines = linesOf(frame);
        std::vector<std::vector<QTextLayout::FormatRange>> ranges(lines.size());
        std::size_t line = SIZE_MAX;
        std::vector<int> offsets;
        for (const CodeSpan& span : spans) {
            if (span.line >= lines.size() || span.style >= formats.size() ||
                !formats[span.style].hasProperty(QTextFormat::ForegroundBrush))
                continue;
            if (span.line != line) {
                line = span.line;
                offsets = utf16Offsets(lines[line].text);
            }
            const std::size_t end =
                std::min<std::size_t>(span.start + span.length, offsets.size() - 1);
            if (span.start >= end) continue;
            const int from = offsets[span.start];
            ranges[line].push_back({from, offsets[end] - from, formats[span.style]});
        }
        apply(QPointer<QTextFrame>(&frame), std::move(lines), std::move(ranges), 0);
    }

    // Sets the lines' formats from `first` on, some at a time.
    void apply(QPointer<QTextFrame> frame, std::vector<Line> lines,
               std::vector<std::vector<QTextLayout::FormatRange>> ranges, std::size_t first) {
        if (!frame) return;
        const std::size_t last = std::min(lines.size(), first + LINES_PER_TURN);
        for (std::size_t i = first; i < last; ++i) {
            int start = 0;
            for (const QTextBlock& block : lines[i].blocks) {
                if (!block.isValid() || !block.layout()) continue;
                const int length = block.length() - 1;
                QList<QTextLayout::FormatRange> own;
                for (const QTextLayout::FormatRange& r : ranges[i]) {
                    const int from = std::max(r.start, start);
                    const int to = std::min(r.start + r.length, start + length);
                    if (from < to) own.append({from - start, to - from, r.format});
                }
                if (own.isEmpty() && block.layout()->formats().isEmpty()) {
                    start += length;
                    continue;
                }
                block.layout()->setFormats(own);
                document_.markContentsDirty(block.position(), block.length());
                start += length;
            }
        }
        if (last < lines.size())
            QTimer::singleShot(
                0, this,
                [this, frame, lines = std::move(lines), ranges = std::move(ranges),
                 last]() mutable { apply(frame, std::move(lines), std::move(ranges), last); });
    }

    QTextDocument& document_;
    quint64 id_ = 0;
    std::map<QTextFrame*, Pending> pending_;
};

void deliver(quint64 receiver, quint64 token, std::vector<CodeSpan> spans,
             std::vector<CodeStyle> styles) {
    const auto found = allReceivers().find(receiver);
    if (found == allReceivers().end() || !found->second) return;
    found->second->receive(token, std::move(spans), std::move(styles));
}

}  // namespace

void colourCode(QTextDocument& document, std::vector<QPointer<QTextFrame>> frames) {
    if (frames.empty()) return;
    ColourReceiver& receiver = ColourReceiver::of(document);
    for (const QPointer<QTextFrame>& frame : frames)
        if (frame && !languageOf(*frame).isEmpty()) receiver.request(frame);
}

void setCodeHighlighter(std::function<std::unique_ptr<CodeHighlighter>()> make) {
    std::lock_guard lock(factoryMutex);
    factory() = std::move(make);
}

}  // namespace quorvel::ui
