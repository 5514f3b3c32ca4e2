/*
 * Builds the input bar: a message field and a button in one row, with an optional note label above
 * them. The button's click emits sendRequested or stopRequested depending on stopShown_ at that
 * moment, and setStopShown switches its title and tooltip to match; the field's own send request
 * is passed straight on.
 */
#include "ui/chat/InputBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/chat/ChatPalette.h"
#include "ui/chat/MessageField.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {

InputBar::InputBar(QWidget* parent)
    : QWidget(parent),
      field_(new MessageField(this)),
      button_(new QPushButton(this)),
      note_(new QLabel(this)) {
    setObjectName(QStringLiteral("inputBar"));
    followPalette(this, [this] { setBackgroundColor(this, ChatPalette::current().inputBar); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    field_->setPlaceholderText(QStringLiteral("Type a message..."));
    field_->setAccessibleName(QStringLiteral("Message"));
    button_->setText(QStringLiteral("Send"));
    button_->setDefault(true);
    keepDefaultButtonReadable(button_);
    // Sized for the wider of its two titles, so it never jumps between them.
    button_->setText(QStringLiteral("Stop"));
    const QSize stopSize = fittingSize(button_, {68, 28});
    // expandedTo keeps the larger width and height of the two fits, so either title fits. The text
    // is set back to "Send" because that is the starting state.
    button_->setText(QStringLiteral("Send"));
    button_->setFixedSize(fittingSize(button_, {68, 28}).expandedTo(stopSize));

    note_->setTextFormat(Qt::PlainText);
    note_->setFont(systemFont(11));
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->hide();

    // 10 above the controls and 12 below: 50 in all with one line at the default font. A shown
    // note stands above them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(4);
    column->addWidget(note_);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    row->setSpacing(8);
    // Stretch 1 gives the field all spare width; the button keeps its fixed size.
    row->addWidget(field_, 1, Qt::AlignBottom);
    row->addWidget(button_, 0, Qt::AlignBottom);

    connect(field_, &MessageField::sendRequested, this, &InputBar::sendRequested);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (stopShown_)
            emit stopRequested();
        else
            emit sendRequested();
    });
}

void InputBar::setNote(const QString& note) {
    note_->setText(note);
    // A hidden label takes no room in the column, so the bar shrinks back when the note is
    // cleared.
    note_->setVisible(!note.isEmpty());
}

void InputBar::setStopShown(bool stop) {
    // Returning early skips resetting the text and tooltip when nothing changes.
    if (stop == stopShown_) return;
    stopShown_ = stop;
    button_->setText(stop ? QStringLiteral("Stop") : QStringLiteral("Send"));
    button_->setToolTip(stop ? QStringLiteral("Stop the answer (Escape)") : QString());
}

}  // namespace quorvel::ui
