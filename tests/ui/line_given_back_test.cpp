// The real program leaves the kit's line as it found it: someone set it to
// 19200 with `stty sane`, and after a command-line run, one ended by a
// signal, or one whose display went away, it is so again, field by field.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/serial/line_fields.h"
#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"
#include "tests/ui/xvfb_process.h"

namespace {

using line_fields::ExpectPortsLine;
using line_fields::ExpectSameLine;

// The kit's end of the line, held by the test to set it and read it back.
struct HeldLine {
    int fd = -1;
    termios before{};
    explicit HeldLine(const std::string& device) {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        termios t{};
        ::tcgetattr(fd, &t);
        t = line_fields::Sane19200(t);
        ::tcsetattr(fd, TCSANOW, &t);
        ::tcgetattr(fd, &before);
    }
    ~HeldLine() {
        if (fd >= 0) ::close(fd);
    }
    termios Now() const {
        termios t{};
        ::tcgetattr(fd, &t);
        return t;
    }
    // The program has set its own line (9600, raw).
    bool TakenByTheProgram() const {
        const termios t = Now();
        return cfgetospeed(&t) == B9600 && (t.c_lflag & ICANON) == 0;
    }
};

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

struct EndCase {
    const char* name;
    int signal;  // 0: the run ends by itself
    int status;
};

void PrintTo(const EndCase& c, std::ostream* o) { *o << c.name; }

class LineGivenBack : public ::testing::TestWithParam<EndCase> {};

TEST_P(LineGivenBack, AfterACommandLineRun) {
    const EndCase& c = GetParam();
    // Slow answers keep the download going while a signal comes.
    KitProcess kit(c.signal ? std::vector<std::string>{"--latency", "300"} : std::vector<std::string>{});
    ASSERT_TRUE(kit.Ready());
    HeldLine line(kit.link);
    ASSERT_GE(line.fd, 0);
    ASSERT_EQ(cfgetospeed(&line.before), speed_t(B19200));
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    PilotrixRun run({"1", "-SK16", "-I9600", "-R", "-C", Example("blink16.mhx")}, env);
    if (c.signal) {
        // The download under way: its second line has reached the kit.
        ASSERT_TRUE(WaitUntil([&] { return kit.Received().find("S214FF0000") != std::string::npos; }, 20000))
            << kit.Received();
        {
            SCOPED_TRACE("while the program holds the line");
            ExpectPortsLine(line.Now(), B9600);
        }
        ::kill(run.Pid(), c.signal);
    }
    const ProcessOutcome r = run.Wait(30000);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.status, c.status) << r.err;
    // It did talk to the kit on its own line.
    EXPECT_NE(kit.Received().find("HEXDWL"), std::string::npos) << kit.Received();
    ExpectSameLine(line.Now(), line.before);
}

INSTANTIATE_TEST_SUITE_P(Ends, LineGivenBack,
                         ::testing::Values(EndCase{"Done", 0, 0}, EndCase{"Sigterm", SIGTERM, 128 + SIGTERM},
                                           EndCase{"Sigint", SIGINT, 128 + SIGINT},
                                           EndCase{"Sighup", SIGHUP, 128 + SIGHUP}),
                         [](const auto& test) { return std::string(test.param.name); });

// The display gone: the toolkit ends the program with exit(1) from inside
// its event handling, past the port's own close.
TEST(LineGivenBackDisplay, AfterTheDisplayWentAway) {
    if (!XvfbProcess::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    auto x = std::make_unique<XvfbProcess>();
    ASSERT_TRUE(x->Ready());
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    HeldLine line(kit.link);
    ASSERT_GE(line.fd, 0);
    const char* asan = ::getenv("ASAN_OPTIONS");
    // What lives on the stack at exit(1) is never freed; no leak of ours.
    PilotrixRun run({"1", "-SK16", "-I9600"}, {{"QT_QPA_PLATFORM", "xcb"},
                                               {"DISPLAY", x->display},
                                               {"WAYLAND_DISPLAY", std::nullopt},
                                               {"PILOTRIX_COM1", kit.link},
                                               {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
    ASSERT_TRUE(WaitUntil([&] { return line.TakenByTheProgram(); }, 15000)) << "the program never set its line";
    x.reset();
    const ProcessOutcome r = run.Wait(10000);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    ExpectSameLine(line.Now(), line.before);
}

}  // namespace
