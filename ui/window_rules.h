#pragma once

class QColor;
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

// Red text that stays readable on `background`: a darker red on a light
// one, a lighter red on a dark one.
QColor ReadableRed(const QColor& background);

}  // namespace pilotrix::ui
