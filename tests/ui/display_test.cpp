// A display that is named but cannot be opened, as users meet it: an X
// server that has gone (a stale DISPLAY in a tmux session), a refused
// authorization (ssh -X with a lost cookie), a Wayland socket that is not
// there, a platform Qt cannot start. Never Qt's abort: a start with a window
// ends with status 1 and one line, a -C job runs offscreen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"
#include "tests/ui/xvfb_process.h"

namespace {

constexpr int kLimitMs = 30000;
const char* const kAdvice = ": start it in a desktop session, or add -C to download a program file without a window\n";

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The display of a desktop session, with a runtime folder that holds no
// Wayland socket; COM1 is a device that does not exist.
Env Session(const std::string& display) {
    Env env = NoDisplay();
    env["DISPLAY"] = display;
    env["XDG_RUNTIME_DIR"] = ::testing::TempDir();
    env["PILOTRIX_COM1"] = "/nonexistent/pilotrix-display-port";
    return env;
}

struct WindowCase {
    const char* name;
    std::vector<std::string> args;
    Env env;          // on top of Session(display without a server)
    std::string why;  // "$D" stands for that display
};

void PrintTo(const WindowCase& c, std::ostream* o) { *o << c.name; }

class UnopenableDisplay : public ::testing::TestWithParam<WindowCase> {};

// One line that names the display, status 1, nothing else on stderr.
TEST_P(UnopenableDisplay, WindowStartSaysWhichAndEndsWith1) {
    const WindowCase& c = GetParam();
    const std::string display = DisplayWithoutServer();
    Env env = Session(display);
    for (const auto& [k, v] : c.env) env[k] = v;
    std::string why = c.why;
    for (std::size_t at; (at = why.find("$D")) != std::string::npos;) why.replace(at, 2, display);
    ProcessOutcome r = RunPilotrix(c.args, env, kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_FALSE(r.signaled) << "aborted: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "pilotrix: no display (" + why + ")" + kAdvice);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UnopenableDisplay,
    ::testing::Values(
        WindowCase{"NoServer", {}, {}, "DISPLAY=$D cannot be opened"},
        WindowCase{"NoServerJobWithoutC", {"1", "-SK16", "/tmp/prog.mhx"}, {}, "DISPLAY=$D cannot be opened"},
        WindowCase{"NoServerXcbNamed", {}, {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY=$D cannot be opened"},
        WindowCase{"NoWaylandSocket",
                   {},
                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "pilotrix-no-compositor"}},
                   "WAYLAND_DISPLAY=pilotrix-no-compositor cannot be opened; DISPLAY is not set"},
        WindowCase{"NeitherWaylandNorX",
                   {},
                   {{"WAYLAND_DISPLAY", "pilotrix-no-compositor"}},
                   "WAYLAND_DISPLAY=pilotrix-no-compositor cannot be opened; DISPLAY=$D cannot be opened"},
        // Left to Qt by ChooseDisplay; Qt's fatal error still becomes the line.
        WindowCase{"PlatformOption",
                   {"-platform", "xcb"},
                   {},
                   "Qt could not start its platform: could not connect to display $D"},
        WindowCase{"UnknownPlatform",
                   {},
                   {{"QT_QPA_PLATFORM", "pilotrix-none"}},
                   "Qt could not start its platform: Could not find the Qt platform plugin \"pilotrix-none\" in \"\""}),
    [](const auto& test) { return std::string(test.param.name); });

// A -C job whose display cannot be opened runs offscreen, to its end and
// its own status, as without any DISPLAY.
TEST(UnopenableDisplay, JobRunsOffscreenToItsOwnStatus) {
    const std::string display = DisplayWithoutServer();
    for (const char* platform : {"", "xcb"}) {
        // A port that cannot be opened: the job's own status and line.
        Env env = Session(display);
        if (*platform) env["QT_QPA_PLATFORM"] = platform;
        ProcessOutcome r = RunPilotrix({"1", "-SK16", "-C", Example("blink16.mhx")}, env, kLimitMs);
        ASSERT_TRUE(r.ended) << r.err;
        EXPECT_FALSE(r.signaled) << "aborted: " << r.err;
        EXPECT_EQ(r.status, 2) << platform << ": " << r.err;
        EXPECT_EQ(r.err, "pilotrix: COM1 (/nonexistent/pilotrix-display-port): cannot open: No such device\n");
    }
    // A kit: the whole download and Go, status 0, nothing on stderr.
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    Env env = Session(display);
    env["PILOTRIX_COM1"] = kit.link;
    ProcessOutcome r = RunPilotrix({"1", "-SK16", "-I9600", "-R", "-C", Example("blink16.mhx")}, env, kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(kit.Received().find("g\r"), std::string::npos) << "Go was not sent";
}

// A platform that Qt cannot start with -C: the line, without the advice to
// add -C, and status 1 instead of an abort.
TEST(UnopenableDisplay, JobOnAPlatformQtCannotStartEndsWith1) {
    Env env = Session(DisplayWithoutServer());
    env["QT_QPA_PLATFORM"] = "pilotrix-none";
    ProcessOutcome r = RunPilotrix({"1", "-SK16", "-C", Example("blink16.mhx")}, env, kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_FALSE(r.signaled) << "aborted: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "pilotrix: no display (Qt could not start its platform: "
              "Could not find the Qt platform plugin \"pilotrix-none\" in \"\")\n");
}

// An X server that refuses us (no cookie for it): the server's reason in the
// line, and libxcb's own copy of it kept off stderr.
TEST(UnopenableDisplay, RefusedAuthorizationIsNoDisplay) {
    if (!XvfbProcess::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = ::testing::TempDir();
    const std::string cookies = dir + "pilotrix-xauth-" + std::to_string(::getpid());
    // A server that wants a cookie the program does not have: one entry of
    // an authority file (family local, address, display, name, data; each
    // with its length, big-endian).
    auto field = [](const std::string& s) { return std::string{char(s.size() >> 8), char(s.size() & 0xff)} + s; };
    std::ofstream(cookies, std::ios::binary) << std::string("\x01\x00", 2) + field("localhost") + field("0") +
                                                    field("MIT-MAGIC-COOKIE-1") + field(std::string(16, '\x5a'));
    XvfbProcess x({"-auth", cookies});
    ASSERT_TRUE(x.Ready());
    Env env = Session(x.display);
    env["XAUTHORITY"] = dir + "pilotrix-no-cookies";
    ProcessOutcome r = RunPilotrix({}, env, kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("pilotrix: no display (DISPLAY=" + x.display + " cannot be opened: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("uthoriz"), std::string::npos) << r.err;  // the server's reason
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    // The same refusal is no reason to fail a job.
    r = RunPilotrix({"1", "-SK16", "-C", Example("blink16.mhx")}, env, kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "pilotrix: COM1 (/nonexistent/pilotrix-display-port): cannot open: No such device\n");
    std::remove(cookies.c_str());
}

}  // namespace
