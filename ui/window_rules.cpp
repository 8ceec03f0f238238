#include "ui/window_rules.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColor>
#include <QGuiApplication>
#include <QRadioButton>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

namespace {

double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double WorstContrast(const QColor& c, std::initializer_list<QColor> backgrounds) {
    double worst = 21;
    for (const QColor& b : backgrounds) worst = std::min(worst, ContrastRatio(c, b));
    return worst;
}

}  // namespace

void AskNoTitleButtons(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(kName), kName), nullptr);
    if (!atom) return;
    // flags: functions and decorations given; functions: move; decorations:
    // border and title.
    const std::uint32_t hints[5] = {1u | 2u, 4u, 2u | 8u, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom->atom,
                        atom->atom, 32, 5, hints);
    xcb_flush(c);
    std::free(atom);
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Mix(const QColor& a, const QColor& b, double share) {
    const QColor x = a.toRgb(), y = b.toRgb();
    auto m = [share](double p, double q) { return p + (q - p) * share; };
    return QColor::fromRgbF(static_cast<float>(m(x.redF(), y.redF())), static_cast<float>(m(x.greenF(), y.greenF())),
                            static_cast<float>(m(x.blueF(), y.blueF())));
}

// Towards black on light backgrounds, towards white on dark ones, in small
// steps, so the colour keeps its hue as far as it can.
QColor ReadableOn(const QColor& wanted, std::initializer_list<QColor> backgrounds, double ratio) {
    if (WorstContrast(wanted, backgrounds) >= ratio) return wanted;
    double light = 0;
    for (const QColor& b : backgrounds) light += Luminance(b);
    const bool dark = light / static_cast<double>(std::max<std::size_t>(backgrounds.size(), 1)) < 0.18;
    const QColor end = dark ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 1; step <= 20; ++step) {
        const QColor c = Mix(wanted, end, step / 20.0);
        if (WorstContrast(c, backgrounds) >= ratio) return c;
    }
    const QColor other = dark ? QColor(Qt::black) : QColor(Qt::white);
    return WorstContrast(end, backgrounds) >= WorstContrast(other, backgrounds) ? end : other;
}

}  // namespace pilotrix::ui
