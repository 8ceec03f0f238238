#pragma once
#include <optional>

namespace pilotrix::ui {

// --help, -h and --version: the answer goes to stdout before anything else
// happens (no display, no port); returns the exit status. Any other command
// line gives nothing and the program starts as usual.
std::optional<int> AnswerInfoOption(int argc, char** argv);

// Before Qt starts: without DISPLAY and WAYLAND_DISPLAY and with no platform
// asked for (QT_QPA_PLATFORM, -platform), a -C run goes to Qt's offscreen
// platform, and any other start says why it cannot and gives status 1.
std::optional<int> ChooseDisplay(int argc, char** argv);

// The usage text that --help prints.
const char* UsageText();

}  // namespace pilotrix::ui
