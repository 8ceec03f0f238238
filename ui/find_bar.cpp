/*
 * Couples a one-line search field to the text search of the receive view. Typing, the buttons and
 * the keys caught by the event filter drive the same ReceiveFind object, and each handler then
 * rewrites the count label, which nothing else refreshes. The bar starts hidden: a shortcut on the
 * view opens it, and closing it ends the search and gives the view the focus back.
 */
#include "ui/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "ui/terminal_views.h"
#include "ui/text.h"

namespace pilotrix::ui {

FindBar::FindBar(RxView& rx, QWidget* parent) : QWidget(parent), rx_(rx), find_(rx) {
    setObjectName(QStringLiteral("FindBar"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("FindText"));
    field_->setAccessibleName(QStringLiteral("Find in received text"));
    label->setBuddy(field_);
    previous_ = new QPushButton(QStringLiteral("Previous"), this);
    next_ = new QPushButton(QStringLiteral("Next"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("FindCount"));
    count_->setMinimumWidth(90);
    for (QPushButton* b : {previous_, next_, close_}) {
        b->setAutoDefault(false);
        // A click leaves the focus in the field, so Enter, F3 and Esc still reach the event
        // filter, which looks at the field alone.
        b->setFocusPolicy(Qt::NoFocus);
    }
    h->addWidget(label);
    h->addWidget(field_, 1);
    h->addWidget(previous_);
    h->addWidget(next_);
    h->addWidget(count_);
    h->addWidget(close_);
    setVisible(false);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
        find_.SetText(FromQt(t));
        showCount();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        find_.Next();
        showCount();
    });
    connect(previous_, &QPushButton::clicked, this, [this] {
        find_.Previous();
        showCount();
    });
    connect(close_, &QPushButton::clicked, this, [this] { Close(); });
    field_->installEventFilter(this);
    // Only in the receive view: Ctrl+F in the transmit view types ACK.
    auto* open = new QShortcut(QKeySequence::Find, &rx_, nullptr, nullptr, Qt::WidgetShortcut);
    // The shortcut is a child of the view. With the bar as context, the connection ends when the
    // bar is destroyed.
    connect(open, &QShortcut::activated, this, [this] { Open(); });
}

void FindBar::Open() {
    setVisible(true);
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    // Close ended the search but the field kept its text, and unchanged text sends no textChanged,
    // so the search is started again by hand.
    if (!field_->text().isEmpty()) {
        find_.SetText(FromQt(field_->text()));
        showCount();
    }
}

void FindBar::Close() {
    find_.End();
    showCount();
    setVisible(false);
    rx_.setFocus(Qt::OtherFocusReason);
}

void FindBar::showCount() { count_->setText(ToQt(find_.CountText())); }

// Returning true keeps the key from the field. Shift only turns the direction round.
bool FindBar::eventFilter(QObject* o, QEvent* e) {
    if (o == field_ && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool back = k->modifiers() & Qt::ShiftModifier;
        switch (k->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F3:
                if (back) find_.Previous();
                else find_.Next();
                showCount();
                return true;
            case Qt::Key_Escape: Close(); return true;
            default: break;
        }
    }
    return QWidget::eventFilter(o, e);
}

}  // namespace pilotrix::ui
