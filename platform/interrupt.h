#pragma once

namespace pilotrix {

// A signal asked the program to end. Safe to call from a signal handler:
// work that takes long in one go (reading a large file through) looks at it
// between its steps and stops, so the end comes within a moment.
void RequestInterrupt();
bool InterruptRequested();

}  // namespace pilotrix
