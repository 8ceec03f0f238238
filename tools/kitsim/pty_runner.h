#pragma once

#include <ostream>

#include "tools/kitsim/options.h"

namespace pilotrix::kitsim {

// Serves the monitor on a new pty until SIGINT or SIGTERM. Returns the
// process exit code; problems are reported on err.
int runOnPty(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pilotrix::kitsim
