#pragma once

namespace pilotrix::ui {

// Program entry on Qt and Linux: the main window, the platform behind it,
// the start-up routine, the dialogs, then the event loop until the window
// closes. Returns the exit status.
int RunApplication(int argc, char** argv);

}  // namespace pilotrix::ui
