#include "ui/window_rules.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColor>
#include <QRadioButton>
#include <QWidget>

namespace pilotrix::ui {

void ModalToParent(QWidget* w) {
    if (w->parentWidget()) w->setWindowModality(Qt::WindowModal);
}

namespace {

// The radio buttons that share one stop with `r` (its exclusive set).
QList<QAbstractButton*> RadioSet(QRadioButton* r) {
    if (QButtonGroup* g = r->group()) return g->buttons();
    QList<QAbstractButton*> set;
    if (!r->autoExclusive() || !r->parentWidget()) return {r};
    for (QRadioButton* s : r->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        if (s->autoExclusive()) set << s;
    return set;
}

// Qt keeps Tab focus only on the last focused button of a radio set, so
// for those any focus policy but none will do: the set picks its entry.
bool CanTakeTab(QWidget* w, QWidget* window) {
    const bool policy =
        qobject_cast<QRadioButton*>(w) ? w->focusPolicy() != Qt::NoFocus : (w->focusPolicy() & Qt::TabFocus) != 0;
    return policy && w->isVisibleTo(window) && w->isEnabled() && w->window() == window && !w->focusProxy();
}

// The widget of the set that takes the focus for the whole set.
QWidget* Entry(QRadioButton* r, QWidget* window) {
    QAbstractButton* first = nullptr;
    for (QAbstractButton* b : RadioSet(r)) {
        if (!CanTakeTab(b, window)) continue;
        if (b->isChecked()) return b;
        if (!first) first = b;
    }
    return first;
}

}  // namespace

bool MoveTabFocus(QWidget* window, bool next) {
    QWidget* from = window->focusWidget();
    if (!from) from = window;
    auto* fromRadio = qobject_cast<QRadioButton*>(from);
    const QList<QAbstractButton*> fromSet = fromRadio ? RadioSet(fromRadio) : QList<QAbstractButton*>{};
    QWidget* w = from;
    for (;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return false;
        if (!CanTakeTab(w, window)) continue;
        if (auto* r = qobject_cast<QRadioButton*>(w)) {
            if (fromSet.contains(r)) continue;  // still inside the stop we leave
            if (w != Entry(r, window)) continue;
        }
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
}

QColor ReadableRed(const QColor& background) {
    return background.lightness() >= 128 ? QColor(192, 0, 0) : QColor(255, 128, 128);
}

}  // namespace pilotrix::ui
