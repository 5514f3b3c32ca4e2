// The "Find" window: one field that searches every conversation as the user types, and the
// hits below it, newest first. The search runs on a worker; typing never waits for it.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "core/search/search_service.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace quorvel::ui {

/// A non-modal window with a search field, the list of hits (title, sender, snippet with the
/// match in bold) and a status line. Each keystroke queues a search; only the results of the
/// latest query are ever shown. Down moves from the field to the list, Up from the top of the
/// list back; Return (in the field: on the selected or first hit) or a click chooses a hit,
/// which hides the window and calls `onChoose`. Escape hides it.
///
/// Example:
///   auto* find = new SearchDialog(state, [&](const SearchHit& hit) { show(hit); }, window);
///   find->present();
class SearchDialog final : public QDialog {
    Q_OBJECT
  public:
    /// What choosing a hit does.
    using Choose = std::function<void(const SearchHit&)>;

    SearchDialog(SharedState state, Choose onChoose, QWidget* parent = nullptr,
                 SearchOptions options = {});
    /// Stops a running search first.
    ~SearchDialog() override;

    /// Shows and raises the window with the field focused and its text selected, and searches
    /// the text again (the conversations may have changed meanwhile).
    void present();

    /// The search field.
    QLineEdit* field() const { return field_; }
    /// The list of hits, one row per hit.
    QListWidget* list() const { return list_; }
    /// The status line ("3 results", "No results", "Showing 200 of 1,234 results").
    QLabel* status() const { return status_; }
    /// The hits shown, in list order.
    const std::vector<SearchHit>& hits() const { return hits_; }
    /// The query whose hits are shown.
    const QString& shownQuery() const { return shownQuery_; }

  signals:
    /// The results of the latest query are in the list.
    void resultsShown();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Hands the keyboard back to the window below (no window manager does it everywhere).
    void hideEvent(QHideEvent* event) override;

  private:
    void search(const QString& text);
    void showResults(const QString& query, const SearchResults& results);
    void choose(int row);

    Choose choose_;
    QLineEdit* field_;
    QListWidget* list_;
    QLabel* status_;
    std::vector<SearchHit> hits_;
    QString shownQuery_;
    uint64_t latest_ = 0;
    QString latestQuery_;
    std::unique_ptr<SearchService> service_;  // last: its worker posts to this window
};

}  // namespace quorvel::ui
