/*
 * Runs the Find window: each change of the field queues a search on a SearchService worker and
 * records its generation in latest_, and results posted back to this window's thread are shown
 * only when their generation still matches. showResults copies the hits into hits_ and makes one
 * row per hit, carrying title, sender and match offsets as item data for SearchHitDelegate; choose
 * maps a row back to hits_. eventFilter links field and list for keyboard use.
 */
#include "ui/search/SearchDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>

#include "ui/bridge/gui_thread.h"
#include "ui/search/SearchHitDelegate.h"
#include "ui/toolkit/text.h"

namespace quorvel::ui {
namespace {

// The UTF-16 length of the first `bytes` bytes of a valid UTF-8 text.
int utf16Offset(const std::string& text, size_t bytes) {
    // The byte count must fall on a character boundary: in "héllo" the first l is at byte 3 but
    // UTF-16 offset 2, since é takes two bytes and one UTF-16 unit.
    return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes)).size());
}

QString statusText(const QString& query, const SearchResults& results) {
    const QLocale locale;
    // A blank query shows no status, whatever the results hold.
    if (query.trimmed().isEmpty()) return {};
    if (results.total == 0) return QStringLiteral("No results");
    if (results.total == 1) return QStringLiteral("1 result");
    const QString total = locale.toString(static_cast<qulonglong>(results.total));
    // Fewer hits than the total means the list was cut short: 200 of 1234 reads "Showing 200 of
    // 1,234 results" in an English locale.
    if (results.hits.size() < results.total)
        return QStringLiteral("Showing %1 of %2 results")
            .arg(locale.toString(static_cast<qulonglong>(results.hits.size())), total);
    return QStringLiteral("%1 results").arg(total);
}

}  // namespace

SearchDialog::SearchDialog(SharedState state, Choose onChoose, QWidget* parent,
                           SearchOptions options)
    : QDialog(parent),
      choose_(std::move(onChoose)),
      field_(new QLineEdit(this)),
      list_(new QListWidget(this)),
      status_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Find"));
    resize(560, 440);

    field_->setPlaceholderText(QStringLiteral("Search all conversations"));
    field_->setClearButtonEnabled(true);
    list_->setItemDelegate(new SearchHitDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    status_->setTextFormat(Qt::PlainText);

    auto* column = new QVBoxLayout(this);
    column->addWidget(field_);
    column->addWidget(list_, 1);
    column->addWidget(status_);

    field_->installEventFilter(this);
    list_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, &SearchDialog::search);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(list_->row(item)); });

    // Results come from the worker; they are shown on this window's thread, and only if no
    // newer query was typed meanwhile.
    service_ = std::make_unique<SearchService>(
        std::move(state),
        [this](uint64_t generation, SearchResults results) {
            // Runs on the worker thread; the shared pointer carries the results into the queued
            // call, which runs later on this window's thread.
            auto shared = std::make_shared<SearchResults>(std::move(results));
            QMetaObject::invokeMethod(
                this,
                [this, generation, shared] {
                    // Typing "a" then "ab" makes latest_ the second generation, so the first
                    // search's results, arriving later, are dropped. latestQuery_ is the query of
                    // the matching generation.
                    if (generation == latest_) showResults(latestQuery_, *shared);
                },
                Qt::QueuedConnection);
        },
        options);
}

SearchDialog::~SearchDialog() {
    // Stops the service before any other member is destroyed.
    service_.reset();
}

void SearchDialog::present() {
    QDialog::show();
    raise();
    activateWindow();
    field_->setFocus();
    field_->selectAll();
    search(field_->text());
}

void SearchDialog::search(const QString& text) {
    // latest_ and latestQuery_ are only touched on this thread, where queued results are also
    // compared.
    assertInGuiThread();
    latestQuery_ = text;
    latest_ = service_->search(toUtf8(text));
}

void SearchDialog::showResults(const QString& query, const SearchResults& results) {
    assertInGuiThread();
    hits_ = results.hits;
    shownQuery_ = query;
    // Updates stay off while the list is rebuilt, so it repaints once.
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const SearchHit& hit : hits_) {
        auto* item = new QListWidgetItem(toQString(hit.snippet));
        item->setData(HitTitleRole, toQString(hit.conversation_title));
        // A hit without a message index is a title match and shows no sender.
        item->setData(HitSenderRole,
                      hit.message_index ? toQString(role_label(hit.role)) : QString());
        // The hit's offsets count UTF-8 bytes; the delegate's QTextLayout needs UTF-16 positions.
        item->setData(HitMatchBeginRole, utf16Offset(hit.snippet, hit.match_begin));
        item->setData(HitMatchEndRole, utf16Offset(hit.snippet, hit.match_end));
        list_->addItem(item);
    }
    if (!hits_.empty()) list_->setCurrentRow(0);
    list_->setUpdatesEnabled(true);
    status_->setText(statusText(query, results));
    emit resultsShown();
}

void SearchDialog::choose(int row) {
    // Covers -1, when no row is current, and an empty list.
    if (row < 0 || static_cast<size_t>(row) >= hits_.size()) return;
    const SearchHit hit = hits_[static_cast<size_t>(row)];
    // Hiding first hands the keyboard back to the window below through hideEvent before the
    // callback acts.
    hide();
    if (choose_) choose_(hit);
}

void SearchDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (QWidget* below = parentWidget()) below->activateWindow();
}

bool SearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (watched == field_) {
        if (key == Qt::Key_Down && list_->count() > 0) {
            list_->setFocus();
            if (list_->currentRow() < 0) list_->setCurrentRow(0);
            return true;
        }
        if (enter) {
            // With no current row, Return takes the first hit; choose ignores row 0 when there are
            // no hits.
            choose(std::max(list_->currentRow(), 0));
            return true;
        }
    } else if (watched == list_) {
        if (enter) {
            choose(list_->currentRow());
            return true;
        }
        // Up on the first row, or with no row current, returns focus to the field.
        if (key == Qt::Key_Up && list_->currentRow() <= 0) {
            field_->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace quorvel::ui
