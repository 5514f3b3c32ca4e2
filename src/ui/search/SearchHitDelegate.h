// Draws one search hit in two lines: the conversation's title in bold with the sender beside
// it, then the snippet with the match in bold. Every text is drawn as plain text.
#pragma once

#include <QStyledItemDelegate>

namespace quorvel::ui {

/// The item data a hit row carries (Qt::DisplayRole holds the snippet).
enum SearchHitRole {
    HitTitleRole = Qt::UserRole + 1,  ///< QString: the conversation's title
    HitSenderRole,                    ///< QString: "You", "Quorvel", "System", or empty (title)
    HitMatchBeginRole,                ///< int: UTF-16 offset of the match in the snippet
    HitMatchEndRole,                  ///< int: UTF-16 offset just past the match
};

/// The delegate of the hit list.
class SearchHitDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvel::ui
