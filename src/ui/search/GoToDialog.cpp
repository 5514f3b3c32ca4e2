/*
 * Builds the conversation picker from a snapshot of the conversations, sorted by latest activity,
 * and narrows it as the user types. entries_, folded_ and the list rows stay aligned by index, so
 * applyFilter hides row i by testing folded_[i]. eventFilter routes keys from the field, and
 * choose emits the highlighted row's id and closes.
 */
#include "ui/search/GoToDialog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/search/fold.h"
#include "core/state/app_state.h"
#include "ui/chat/MainWindow.h"

namespace quorvel::ui {
namespace {

constexpr int ID_ROLE = Qt::UserRole;

}  // namespace

GoToDialog::GoToDialog(std::vector<ConversationEntry> entries, QWidget* parent)
    : QDialog(parent), entries_(std::move(entries)) {
    setWindowTitle(QStringLiteral("Go to Conversation"));
    // Stable, so conversations with equal activity keep the order they were given in.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.activity > b.activity; });
    auto* column = new QVBoxLayout(this);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Conversation title"));
    filter_->setAccessibleName(QStringLiteral("Conversation title"));
    filter_->setClearButtonEnabled(true);
    list_ = new QListWidget(this);
    list_->setAccessibleName(QStringLiteral("Conversations"));
    list_->setUniformItemSizes(true);  // thousands of rows are measured once
    column->addWidget(filter_);
    column->addWidget(list_, 1);
    // folded_ grows in row order, so index i names the same conversation in both.
    folded_.reserve(entries_.size());
    for (const ConversationEntry& e : entries_) {
        // Titles are shown as they are, never read as markup.
        auto* item = new QListWidgetItem(QString::fromStdString(e.title), list_);
        item->setData(ID_ROLE, QString::fromStdString(e.id));
        folded_.push_back(fold_for_search(e.title));
    }
    // An empty list leaves no current row, which choose then ignores.
    if (list_->count() > 0) list_->setCurrentRow(0);
    filter_->installEventFilter(this);
    connect(filter_, &QLineEdit::textChanged, this, &GoToDialog::applyFilter);
    connect(list_, &QListWidget::itemActivated, this, [this] { choose(); });
    resize(420, 360);
}

std::vector<std::string> GoToDialog::shownIds() const {
    std::vector<std::string> ids;
    for (int row = 0; row < list_->count(); ++row)
        if (!list_->item(row)->isHidden())
            ids.push_back(list_->item(row)->data(ID_ROLE).toString().toStdString());
    return ids;
}

void GoToDialog::applyFilter(const QString& text) {
    // Words in order, as typed: "plan trip" finds "Plans for the trip".
    std::vector<std::string> words;
    const std::string query = fold_for_search(text.toStdString());
    for (size_t at = 0; at < query.size();) {
        // find gives npos when no space is left, so min ends the last word at the text's end; a
        // run of spaces yields empty pieces, skipped by end > at.
        const size_t end = std::min(query.find(' ', at), query.size());
        if (end > at) words.push_back(query.substr(at, end - at));
        at = end + 1;
    }
    int first = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Each word is searched from just past the previous match, so words must occur in order
        // without overlapping: in "plans for the trip", "plan" is found at 0, from becomes 4, and
        // "trip" is found at 14. With no words every title matches.
        size_t from = 0;
        bool match = true;
        for (const std::string& word : words) {
            const size_t found = folded_[i].find(word, from);
            if (found == std::string::npos) {
                match = false;
                break;
            }
            from = found + word.size();
        }
        list_->item(static_cast<int>(i))->setHidden(!match);
        if (match && first < 0) first = static_cast<int>(i);
    }
    // Selects the first matching row, or clears the current row with -1 when none matches.
    list_->setCurrentRow(first);
}

bool GoToDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
            key == Qt::Key_PageDown) {
            // The list moves while the typing stays in the field.
            QKeyEvent copy(QEvent::KeyPress, key, static_cast<QKeyEvent*>(event)->modifiers());
            // The list handles the copy as if it had focus; returning true keeps the field from
            // seeing the key.
            QCoreApplication::sendEvent(list_, &copy);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            choose();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void GoToDialog::choose() {
    QListWidgetItem* item = list_->currentItem();
    // Guards against an empty list or a current row hidden by the filter.
    if (!item || item->isHidden()) return;
    emit chosen(item->data(ID_ROLE).toString().toStdString());
    accept();
}

void openGoToConversation(MainWindow& window) {
    // Entries are copied inside the read, so the dialog is built without holding the state.
    const auto entries = with_state_read(window.state(), [](const AppState& s) {
        std::vector<ConversationEntry> out;
        out.reserve(s.conversations.size());
        for (const Conversation& c : s.conversations)
            out.push_back({c.id, c.title, last_activity(c)});
        return out;
    });
    auto* dialog = new GoToDialog(entries, &window);
    // The window deletes itself once closed; open shows it over the main window and returns at
    // once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &GoToDialog::chosen, &window,
                     [&window](const std::string& id) { window.selectConversation(id); });
    dialog->open();
}

}  // namespace quorvel::ui
