#pragma once
#include <string_view>

namespace pilotrix {

// The program's own lines on stderr. A progress line (for a terminal) is
// rewritten in place; any other line, and the program's end, first finish it.
void StderrLine(std::string_view line);
void StderrProgress(std::string_view text);
void StderrProgressEnd();

}  // namespace pilotrix
