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

// All of `bytes` to `fd`, without stdio: EINTR retried, a descriptor left
// non-blocking waited for. False when it refused (a closed pipe, a full
// disk); what it took before stays written.
bool WriteAllTo(int fd, std::string_view bytes);

// `text` with C0 and C1 controls, DEL and bytes that are not UTF-8 written
// as C escapes (\e, \n, \a, \x7f, ...); printable UTF-8 unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace pilotrix
