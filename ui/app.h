#pragma once

namespace pilotrix::ui {

// Program entry on Qt and Linux: the main window, the platform behind it,
// the start-up routine, the dialogs, then the event loop until the window
// closes. Returns the exit status.
int RunApplication(int argc, char** argv);

// Blocks of a megabyte and more get mappings of their own, given back
// whole when freed. glibc otherwise raises that threshold after each such
// block is freed, and a long line's blocks, freed and taken again at
// growing sizes, then leave the heap in pieces none can reuse.
void KeepLargeBlocksMapped();

}  // namespace pilotrix::ui
