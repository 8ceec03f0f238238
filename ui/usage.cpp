#include "ui/usage.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "core/command_line.h"
#include "platform/stderr_lines.h"

#ifndef PILOTRIX_VERSION
#error "PILOTRIX_VERSION comes from the build"
#endif

namespace pilotrix::ui {

std::string UsageText() {
    return UsageSynopsis() +
           "\n"
           "Terminal and download tool for Velmora starter kits. Any parameter makes it\n"
           "connect at start-up.\n"
           "\n" +
           UsageOptions() +
           "\n"
           "Exit status:\n"
           "  0    the command-line job completed (the download; with -F both phases; with\n"
           "       -R then Go), or there was no job and the window was closed\n"
           "  1    no display, or one that cannot be opened, for a start with a window; or\n"
           "       the display was lost\n"
           "  2    the port could not be opened\n"
           "  3    the program file could not be read (or, an ELF file, gives no\n"
           "       records; or, a file of records, fails its check), or -C came without\n"
           "       a program file as the last parameter\n"
           "  4    the kit gave no answer (1 s for each answer, 30 s of silence while it\n"
           "       erases) or refused the download command\n"
           "  5    the kit refused a line (loading error), the file changed during the\n"
           "       download, the download was aborted, or the window was closed before it\n"
           "       completed\n"
           "  6    the device went away\n"
           "  7    a --fail pattern matched a line the kit sent after the steps began\n"
           "  8    an --expect was not seen within its time-out\n"
           "  9    a test step is malformed (a bad expression, a missing value, a\n"
           "       time-out that is not a number); nothing was opened\n"
           "  128+n ended by signal n (129 SIGHUP, 130 SIGINT, 143 SIGTERM), after closing\n"
           "       the log and capture files; a job says on stderr where it stopped\n"
           "Every failure of a command-line job writes one line to stderr; so does\n"
           "each parameter Pilotrix does not take.\n"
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

namespace {

bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int Dup2(int from, int to) {
    int r;
    do r = ::dup2(from, to);
    while (r < 0 && errno == EINTR);
    return r;
}

// A real connection, made and dropped, as Qt's xcb platform would make it
// (the same library, the same $DISPLAY and authorization): the socket
// alone would not tell a refused authorization. libxcb writes the server's
// reason for a refusal to stderr by itself; it is caught for our own line,
// which a -C run (going offscreen then) leaves out.
bool XDisplayOpens(std::string& refusal) {
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int sink = saved >= 0 ? ::memfd_create("pilotrix-xcb-stderr", MFD_CLOEXEC) : -1;
    const bool caught = sink >= 0 && Dup2(sink, STDERR_FILENO) == STDERR_FILENO;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    if (caught) {
        Dup2(saved, STDERR_FILENO);
        char buf[512];
        ssize_t n;
        do n = ::pread(sink, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0) refusal.assign(buf, static_cast<std::size_t>(n));
        refusal = refusal.substr(0, refusal.find_first_of("\r\n"));
    }
    if (sink >= 0) ::close(sink);
    if (saved >= 0) ::close(saved);
    return ok;
}

// Whether a compositor accepts a connection on the socket that the Wayland
// client library would use: $WAYLAND_DISPLAY (wayland-0 when unset) in
// $XDG_RUNTIME_DIR, or as an absolute path.
bool WaylandSocketOpens() {
    if (IsSet("WAYLAND_SOCKET")) return true;  // a connection handed down by the parent
    const std::string name = IsSet("WAYLAND_DISPLAY") ? Env("WAYLAND_DISPLAY") : "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        if (!IsSet("XDG_RUNTIME_DIR")) return false;
        path = Env("XDG_RUNTIME_DIR") + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int r;
    do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    ::close(fd);
    return r == 0;
}

// The platforms Qt tries, in its order: QT_QPA_PLATFORM's list, or else
// Wayland first where a Wayland session shows (Qt 6.4 does so also on
// GNOME and whatever XDG_SESSION_TYPE says otherwise), then xcb.
std::vector<std::string> QtPlatforms() {
    std::vector<std::string> names;
    if (IsSet("QT_QPA_PLATFORM")) {
        const std::string list = Env("QT_QPA_PLATFORM");
        for (std::size_t at = 0; at <= list.size();) {
            std::size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            if (end > at) names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    if (IsSet("WAYLAND_DISPLAY") || Env("XDG_SESSION_TYPE") == "wayland") names.push_back("wayland");
    names.push_back("xcb");
    return names;
}

// Why the platform cannot open its display, or nothing when it can (or
// needs none: offscreen, vnc, eglfs, ...).
std::optional<std::string> DisplayProblem(const std::string& platform, bool named) {
    const std::string name = platform.substr(0, platform.find(':'));
    if (name == "xcb") {
        if (!IsSet("DISPLAY"))
            return named ? "QT_QPA_PLATFORM is " + platform + " but DISPLAY is not set" : "DISPLAY is not set";
        std::string refusal;
        if (XDisplayOpens(refusal)) return std::nullopt;
        return "DISPLAY=" + Env("DISPLAY") + " cannot be opened" + (refusal.empty() ? "" : ": " + refusal);
    }
    if (name.rfind("wayland", 0) == 0) {
        if (WaylandSocketOpens()) return std::nullopt;
        if (!IsSet("WAYLAND_DISPLAY"))
            return named ? "QT_QPA_PLATFORM is " + platform + " but WAYLAND_DISPLAY is not set"
                         : "WAYLAND_DISPLAY is not set";
        return "WAYLAND_DISPLAY=" + Env("WAYLAND_DISPLAY") + " cannot be opened";
    }
    return std::nullopt;
}

}  // namespace

std::string NoDisplayLine(const std::string& why, bool closeAfter) {
    std::string line = "pilotrix: no display (" + why + ")";
    if (!closeAfter) line += ": start it in a desktop session, or add -C to download a program file without a window";
    return line;
}

std::optional<int> ChooseDisplay(const CommandLine& cl) {
    // A platform or display named on the command line is Qt's to open.
    if (cl.qtDisplayNamed) return std::nullopt;
    const bool named = IsSet("QT_QPA_PLATFORM");
    std::string why;
    for (const std::string& platform : QtPlatforms()) {
        const std::optional<std::string> problem = DisplayProblem(platform, named);
        if (!problem) return std::nullopt;
        why += (why.empty() ? "" : "; ") + *problem;
    }
    if (why.empty()) return std::nullopt;  // an empty list: Qt's default, Qt's to judge
    if (!named && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    // A job needs no window: a display that is missing or cannot be opened
    // is no reason to fail it.
    if (cl.endsAfterJob) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return std::nullopt;
    }
    StderrLine(NoDisplayLine(why, false));
    return 1;
}

void KeepSessionBusFromStarting() {
    if (IsSet("DBUS_SESSION_BUS_ADDRESS")) return;
    // The user's bus, which libdbus finds there by itself without starting
    // anything (it asks the same: a socket, ours).
    if (IsSet("XDG_RUNTIME_DIR")) {
        struct stat st;
        if (::lstat((Env("XDG_RUNTIME_DIR") + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == ::getuid())
            return;
    }
    // libdbus 1.14 knows no address that means "none"; one of a transport it
    // does not know fails at once, with nothing started.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::optional<int> AnswerInfoOption(const CommandLine& cl) {
    if (!cl.answer) return std::nullopt;
    if (cl.answer->answer == Answer::Usage) std::fputs(UsageText().c_str(), stdout);
    else std::printf("pilotrix %s\n", PILOTRIX_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace pilotrix::ui
