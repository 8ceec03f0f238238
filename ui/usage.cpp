#include "ui/usage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/stderr_lines.h"

#ifndef PILOTRIX_VERSION
#error "PILOTRIX_VERSION comes from the build"
#endif

namespace pilotrix::ui {

const char* UsageText() {
    return "usage: pilotrix [1|2|3|4] [-SK8|-SK16|-SK32] [-I300 ... -I38400] [-D] [-C] [-R] [-F] [path]\n"
           "       pilotrix --help | -h | --version\n"
           "\n"
           "Terminal and download tool for Velmora starter kits. Any parameter makes it\n"
           "connect at start-up.\n"
           "\n"
           "  1 2 3 4        port COM1..COM4\n"
           "  -SK8 -SK16 -SK32  kit type (default -SK16; the 8-bit kit runs at 9600 baud)\n"
           "  -I300 -I1200 -I2400 -I4800 -I9600 -I19200 -I38400  baud rate (default 9600)\n"
           "  -D             long start-up delay before the download\n"
           "  -R             run the program (Go) after the download\n"
           "  -C             end Pilotrix after the download (after Go with -R), and\n"
           "                 after a failure; needs no display\n"
           "  -F             two-phase flash download\n"
           "  path           last parameter with a '/': a program file to download at\n"
           "                 once when it has a '.', else the file dialog's folder\n"
           "Options are exact or all lower case (-sk8, not -Sk8).\n"
           "\n"
           "Exit status:\n"
           "  0    the command-line job completed (download; with -R also Go; with -F\n"
           "       both phases), or no job and the window was closed\n"
           "  1    no display for a start with a window, or the display was lost\n"
           "  2    the port could not be opened\n"
           "  3    the program file could not be read\n"
           "  4    the kit gave no answer or refused the download command\n"
           "  5    the kit refused a line (loading error), or the download was aborted\n"
           "       or the window closed before it completed\n"
           "  6    the device went away\n"
           "  128+n  ended by signal n (129 SIGHUP, 130 SIGINT, 143 SIGTERM), after\n"
           "       closing the log and capture files\n"
           "Every failure of a command-line job writes one line to stderr.\n"
           "\n"
           "Environment:\n"
           "  PILOTRIX_COM1..PILOTRIX_COM4  device of COM1..COM4; overrides the choice kept\n"
           "                 in ~/.config/pilotrix/ports.conf (default /dev/ttyS0..3)\n"
           "  PILOTRIX_TRACE=FILE  append a JSON line per status text, byte, box, open\n"
           "                 and close to FILE\n"
           "\n"
           "Files written: the log file and capture files you choose, the trace file,\n"
           "the capture's working file prxtmp.txt (beside the program when that folder\n"
           "is writable and not a system folder, else in $XDG_STATE_HOME/pilotrix/,\n"
           "by default ~/.local/state/pilotrix/), and ~/.config/pilotrix/ports.conf\n"
           "(the device of each COM port chosen in the COM settings dialog).\n";
}

std::optional<int> ChooseDisplay(int argc, char** argv) {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // A platform named without the display it needs fails inside Qt with
    // an abort; it counts as no display.
    std::string missing;
    if (set("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        if (platform.rfind("xcb", 0) == 0 && !set("DISPLAY"))
            missing = "QT_QPA_PLATFORM is " + platform + " but DISPLAY is not set";
        else if (platform.rfind("wayland", 0) == 0 && !set("WAYLAND_DISPLAY"))
            missing = "QT_QPA_PLATFORM is " + platform + " but WAYLAND_DISPLAY is not set";
        else
            return std::nullopt;
    } else if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
        return std::nullopt;
    } else {
        missing = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    bool closeAfter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return std::nullopt;
        if (std::strcmp(argv[i], "-C") == 0 || std::strcmp(argv[i], "-c") == 0) closeAfter = true;
    }
    if (closeAfter) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return std::nullopt;
    }
    StderrLine("pilotrix: no display (" + missing +
               "): start it in a desktop session, or add -C to download a program file without a window");
    return 1;
}

std::optional<int> AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("pilotrix %s\n", PILOTRIX_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

}  // namespace pilotrix::ui
