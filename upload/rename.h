#pragma once
#include "platform/bytes.h"
#include "platform/io_result.h"

namespace pilotrix {

// Moves a file to a new name without ever replacing an existing file, and
// without a window in which one could appear between a check and the move.
// Across file systems the data is copied to a file that must not exist yet,
// flushed, and only then is the original removed. On any failure the
// original stays where it was.
IoResult RenameNoReplace(const Bytes& from, const Bytes& to);

}  // namespace pilotrix
