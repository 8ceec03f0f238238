#pragma once
#include <string>
#include <string_view>

namespace pilotrix {

// The program's own lines on stderr. A progress line (for a terminal) is
// rewritten in place; any other line, and the program's end, first finish it.
// Control bytes in them (a device path or file name may hold any) are shown
// escaped, so one message stays one line and cannot drive the terminal.
void StderrLine(std::string_view line);
void StderrProgress(std::string_view text);
void StderrProgressEnd();

// `text` with C0 and C1 controls, DEL and bytes that are not UTF-8 written
// as C escapes (\e, \n, \a, \x7f, ...); printable UTF-8 unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace pilotrix
