#pragma once
#include <initializer_list>

#include <QColor>

class QWidget;

namespace pilotrix::ui {

// Makes a dialog or box modal to its parent window only: it blocks the main
// window as before, while windows of their own (the help viewer) stay usable.
// A window without a parent is left as it is (exec() then blocks the program).
void ModalToParent(QWidget* w);

// Tab and Shift+Tab inside `window`: the next (previous) tab stop after the
// focused widget, where a group of radio buttons is one stop, entered at
// its checked button (its first when none is checked). Returns false when
// there is no other stop.
bool MoveTabFocus(QWidget* window, bool next);

// Asks the X window manager for a title bar without buttons or menu and
// for no functions but moving: the window flags alone make Qt ask for no
// functions only, and a window manager then draws buttons that do
// nothing. Does nothing on other platforms.
void AskNoTitleButtons(QWidget* window);

// Red text that stays readable on `background`: a darker red on a light
// one, a lighter red on a dark one.
QColor ReadableRed(const QColor& background);

// The contrast of two colours as WCAG reckons it, from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `wanted`, made darker or lighter as little as it takes to reach `ratio`
// against each of the backgrounds (black or white, whichever reads better,
// when no shade of it does).
QColor ReadableOn(const QColor& wanted, std::initializer_list<QColor> backgrounds, double ratio = 4.5);
// `a` with `share` (0..1) of `b` mixed in.
QColor Mix(const QColor& a, const QColor& b, double share);

}  // namespace pilotrix::ui
