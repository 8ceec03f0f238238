// The program as a screen reader meets it: under Xvfb with a session bus of
// its own and Qt's accessibility always on, read through AT-SPI by a
// pyatspi client (atspi_walker.py) in a process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/run_process.h"
#include "tests/ui/xvfb_process.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// Output of a command, its status; killed after limitMs.
struct Ran {
    int status = -1;
    std::string out, err;
};

Ran RunCommand(const std::vector<std::string>& args, const Env& env, int limitMs) {
    char tmpl[] = "/tmp/pilotrix-atspi-cmd-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ApplyEnv(env);
        const int o = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int e = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Ran r;
    int st = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, limitMs)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = SlurpFile(dir + "/out");
    r.err = SlurpFile(dir + "/err");
    std::system(("rm -rf '" + dir + "'").c_str());
    return r;
}

bool CanReadAtSpi() {
    return XvfbProcess::Installed() && ::access(kPython, X_OK) == 0 && ::access("/usr/bin/dbus-daemon", X_OK) == 0 &&
           RunCommand({kPython, "-c", "import pyatspi"}, {}, 20000).status == 0;
}

// A session bus of its own; the accessibility bus it starts for Qt and
// the reader, and everything else carrying `mark`, ended with it. The
// accessibility bus's socket goes into `runtime`: in a runtime folder that
// tests running at once share, one test's bus ending took the other's away.
class SessionBus {
public:
    SessionBus(const std::string& mark, const std::string& runtime) : mark_(mark) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::setenv(mark.substr(0, mark.find('=')).c_str(), mark.substr(mark.find('=') + 1).c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            const int r = ::poll(&p, 1, 10000);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            address += c;
        }
        ::close(fds[0]);
    }
    ~SessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        // The bus launcher and its bus go when the session bus does.
        WaitUntil([&] { return Marked(mark_).empty(); }, 3000);
        for (pid_t p : Marked(mark_)) ::kill(p, SIGKILL);
    }
    std::string address;

private:
    std::string mark_;
    pid_t pid_ = -1;
};

// A kit streaming lines on a pseudo-terminal, from the test's end of it.
class StreamingKit {
public:
    StreamingKit() {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        device = ::ttyname(slave);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        slave_ = slave;
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        writer_ = std::thread([this] {
            char buf[256];
            for (int i = 0; !stop_; ++i) {
                const int n = std::snprintf(buf, sizeof buf, "line %d ok\r\n", i);
                if (::write(master_, buf, static_cast<std::size_t>(n)) < 0 && errno != EAGAIN && errno != EINTR &&
                    errno != EIO)
                    break;
                while (::read(master_, buf, sizeof buf) > 0) {
                }
                ::usleep(10000);
            }
        });
    }
    ~StreamingKit() {
        stop_ = true;
        if (writer_.joinable()) writer_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    std::string device;

private:
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// The program on the kit under its own X server and bus, read by the walker.
class ReadByAtSpi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanReadAtSpi()) GTEST_SKIP() << "Xvfb, dbus-daemon or python3-pyatspi is not installed";
        char tmpl[] = "/tmp/pilotrix-atspi-XXXXXX";
        runtime_ = ::mkdtemp(tmpl);
        mark_ = "PILOTRIX_ATSPI_TEST=" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        x_ = std::make_unique<XvfbProcess>();
        ASSERT_TRUE(x_->Ready());
        bus_ = std::make_unique<SessionBus>(mark_, runtime_);
        ASSERT_FALSE(bus_->address.empty());
        ASSERT_FALSE(kit_.device.empty());
        env_ = NoDisplay();
        env_["DISPLAY"] = x_->display;
        env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address;
        env_["XDG_RUNTIME_DIR"] = runtime_;
        env_[mark_.substr(0, mark_.find('='))] = mark_.substr(mark_.find('=') + 1);
        Env program = env_;
        program["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        program["PILOTRIX_COM1"] = kit_.device;
        program["PILOTRIX_TRACE"] = runtime_ + "/trace.jsonl";
        run_ = std::make_unique<PilotrixRun>(std::vector<std::string>{"1"}, program);
        // Its window stands once the kit's type is shown.
        ASSERT_TRUE(WaitForText(runtime_ + "/trace.jsonl", "Starterkit16 : no Tx delay ", 15000));
    }
    void TearDown() override {
        run_.reset();
        bus_.reset();
        x_.reset();
        if (!runtime_.empty()) std::system(("rm -rf '" + runtime_ + "'").c_str());
    }
    Ran Walk(const std::vector<std::string>& what, int limitMs = 60000) {
        std::vector<std::string> args = {kPython, ATSPI_WALKER, std::to_string(run_->Pid())};
        args.insert(args.end(), what.begin(), what.end());
        return RunCommand(args, env_, limitMs);
    }
    // Ends the program; what it wrote on stderr.
    std::string End() {
        ::kill(run_->Pid(), SIGTERM);
        const ProcessOutcome r = run_->Wait(15000);
        EXPECT_TRUE(r.ended);
        return r.err;
    }

    StreamingKit kit_;
    std::string runtime_, mark_;
    std::unique_ptr<XvfbProcess> x_;
    std::unique_ptr<SessionBus> bus_;
    Env env_;
    std::unique_ptr<PilotrixRun> run_;
};

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST_F(ReadByAtSpi, SelectorsAndButtonsNamedForWhatTheyAre) {
    const Ran r = Walk({"names"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // Name, role and value: the selectors. items as their values (the port
    // is open on COM1, so its button disconnects).
    for (const char* want : {"COM port\tcombo box\tCOM1", "Baud rate\tcombo box\t9600",
                             "Kit type\tcombo box\t16-Bit Starterkit", "Show\tcombo box\tTX and RX",
                             "Disconnect\tpush button\t", "Pause\tcheck box\t", "Clear the find text\tpush button\t"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << " in\n" << r.out;
    }
    for (const std::string& l : lines) EXPECT_NE(l.front(), '\t') << "without a name: " << l;
    EXPECT_GE(lines.size(), 14U) << r.out;
    End();
}

// A reader's walk over the monitor's table while the kit streams, the view
// following the new rows, and the user clearing the table halfway through
// a walk: Qt warns of nothing on stderr.
TEST_F(ReadByAtSpi, MonitorTableReadWhileRowsStreamAndAreCleared) {
    const Ran r = Walk({"table", "6"}, 90000);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    int passes = 0, calls = 0, cells = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "walked %d passes %d calls %d cells", &passes, &calls, &cells), 3) << r.out;
    EXPECT_GE(passes, 2) << r.out;
    EXPECT_GT(cells, 500) << r.out;
    EXPECT_LT(cells, calls) << "the walk after the Clear asked for cells that were gone: " << r.out;
    int rows = 0, columns = 0, children = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "rows %d columns %d children %d", &rows, &columns, &children), 3);
    EXPECT_GT(rows, 0) << "the stream goes on after the Clear";
    EXPECT_EQ(columns, 5);
    const std::string err = End();
    EXPECT_EQ(err.find("QAccessible"), std::string::npos) << err.substr(0, 2000);
}

// The info sheet's window as the window manager reads it: moving its only
// function, a border and a title its only decorations (no menu, no
// minimise or maximise button).
TEST_F(ReadByAtSpi, InfoSheetAsksForATitleBarWithoutButtons) {
    if (::access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop (x11-utils) is not installed";
    const Ran r = Walk({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "pressed\n");
    Ran hints;
    const bool shown = WaitUntil(
        [&] {
            hints = RunCommand({"/usr/bin/xprop", "-display", x_->display, "-name", "Infosheet", "_MOTIF_WM_HINTS"}, {},
                               10000);
            return hints.status == 0 && hints.out.find(" = ") != std::string::npos;
        },
        10000);
    ASSERT_TRUE(shown) << hints.out << hints.err;
    unsigned flags = 0, functions = 0, decorations = 0;
    ASSERT_EQ(std::sscanf(hints.out.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions,
                          &decorations),
              3)
        << hints.out;
    EXPECT_EQ(flags & 3U, 3U) << "functions and decorations both given: " << hints.out;
    EXPECT_EQ(functions, 4U) << "move only: " << hints.out;
    EXPECT_EQ(decorations, 2U | 8U) << "border and title only: " << hints.out;
    End();
}

}  // namespace
