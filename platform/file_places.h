#pragma once
#include "platform/bytes.h"

namespace pilotrix {

// Where the capture file goes (file-system bytes, no trailing "/"): beside
// the program when that folder may be written, is not on PATH, and is the
// build tree or not a system folder; otherwise the user's state folder,
// $XDG_STATE_HOME/pilotrix (by default ~/.local/state/pilotrix), created
// with mode 0700 when missing. The current folder when the program's path
// is unknown.
Bytes CaptureFolder(const Bytes& programPath);

}  // namespace pilotrix
