#pragma once
#include <QString>

class QLineEdit;
class QWidget;

namespace pilotrix::ui {

// What Qt's own accessibility gets wrong for these windows, mended once per
// process (each window calls it; only the first call installs):
// - a combo box with an accessible name is read by that name, its current
//   item as its value (Qt reads the item as the name on Linux, so "COM1"
//   was all a screen reader said), also when it was named after Qt made
//   its interface;
// - a top-level window marked with MarkAsFrame is a frame, not a filler;
// - a reader asking for table cells that a change of the rows took away
//   gets none without a warning on stderr for each.
void InstallAccessibleRoles();
void MarkAsFrame(QWidget* window);
// Names the line edit's own buttons (its clear button), which have no text.
void NameClearButtons(QLineEdit* edit, const QString& name);

}  // namespace pilotrix::ui
