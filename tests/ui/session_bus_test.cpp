// Under X without DBUS_SESSION_BUS_ADDRESS (xvfb-run on a CI machine, a bare
// X session), libdbus would start a session bus for Qt: dbus-launch and a
// dbus-daemon that stay after the program has ended.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/run_process.h"
#include "tests/ui/xvfb_process.h"

namespace {

constexpr int kLimitMs = 30000;

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool window;  // runs until the test ends it with SIGTERM
    int status;
    std::string err;  // all of stderr
};

void PrintTo(const Case& c, std::ostream* o) { *o << c.name; }

class SessionBus : public ::testing::TestWithParam<Case> {};

TEST_P(SessionBus, NoBusDaemonOutlivesTheProgram) {
    if (!XvfbProcess::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    const Case& c = GetParam();
    XvfbProcess x;
    ASSERT_TRUE(x.Ready());
    char tmpl[] = "/tmp/pilotrix-bus-XXXXXX";  // a runtime folder without a user bus
    const std::string runtime = ::mkdtemp(tmpl);
    const std::string mark = "PILOTRIX_BUS_TEST=" + std::to_string(::getpid()) + "-" + c.name;
    const std::string trace = runtime + "/trace.jsonl";
    Env env = NoDisplay();
    env["DISPLAY"] = x.display;
    env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    env["XDG_RUNTIME_DIR"] = runtime;
    env["PILOTRIX_COM1"] = "/nonexistent/pilotrix-bus-port";
    env["PILOTRIX_TRACE"] = trace;
    env[mark.substr(0, mark.find('='))] = mark.substr(mark.find('=') + 1);
    PilotrixRun run(c.args, env);
    if (c.window) {
        const bool up = WaitForText(trace, "Starterkit16 : no Tx delay ", 15000);
        // The program itself carries the mark: the search finds what it must.
        const std::vector<pid_t> running = Marked(mark);
        ::kill(run.Pid(), SIGTERM);
        ASSERT_TRUE(up) << SlurpFile(trace);
        EXPECT_NE(std::find(running.begin(), running.end(), run.Pid()), running.end()) << CommandLines(running);
    }
    const ProcessOutcome r = run.Wait(kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    const std::vector<pid_t> left = Marked(mark);
    EXPECT_TRUE(left.empty()) << "left running:\n" << CommandLines(left);
    for (pid_t p : left) ::kill(p, SIGKILL);
    std::system(("rm -rf '" + runtime + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SessionBus,
    ::testing::Values(Case{"Job",
                           {"1", "-SK16", "-C", std::string(PILOTRIX_EXAMPLES_DIR) + "/blink16.mhx"},
                           false,
                           2,
                           "pilotrix: COM1 (/nonexistent/pilotrix-bus-port): cannot open: No such device\n"},
                      Case{"Window", {}, true, 128 + SIGTERM, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
