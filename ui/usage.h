#pragma once
#include <optional>
#include <string>

namespace pilotrix {
struct CommandLine;  // core/command_line.h
}

namespace pilotrix::ui {

// --help, -h and --version: the answer goes to stdout before anything else
// happens (no display, no port); returns the exit status. Any other command
// line gives nothing and the program starts as usual.
std::optional<int> AnswerInfoOption(const CommandLine& cl);

// Before Qt starts: when no platform Qt would try (QT_QPA_PLATFORM's list,
// or Wayland and then xcb) can open its display (not set, no server, the
// connection refused), a -C run goes to Qt's offscreen platform, and any
// other start says why it cannot and gives status 1. A platform or display
// named on the command line (-platform, -display) is left to Qt.
std::optional<int> ChooseDisplay(const CommandLine& cl);

// Without a session bus address and without the user's bus in
// $XDG_RUNTIME_DIR, libdbus would start a session bus for Qt (its
// accessibility bridge and platform theme ask for one) under X: dbus-launch
// and a dbus-daemon that outlive the program. The address is set so that
// nothing starts; there would have been no bus to talk to anyway.
void KeepSessionBusFromStarting();

// The one line for a display that cannot be used; a -C run gets no advice
// to add -C.
std::string NoDisplayLine(const std::string& why, bool closeAfter);

// The usage text that --help prints.
std::string UsageText();

}  // namespace pilotrix::ui
