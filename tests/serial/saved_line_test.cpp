// The device given back as the port found it: a line someone set (stty,
// a shell on a console) has its settings again once the port lets it go.
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/serial/line_fields.h"

namespace pilotrix {
namespace {

using line_fields::ExpectSameLine;
using line_fields::Sane19200;

// Raw, but not the port's raw: two stop bits, no hang-up on close, reads
// that time out.
termios Raw115200TwoStops(termios t) {
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~HUPCL) | CSTOPB | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return t;
}

// Line editing without echo, software flow control, CR translated out.
termios Cooked2400Quiet(termios t) {
    t.c_iflag = IXON | IXOFF | INLCR;
    t.c_oflag = OPOST | OCRNL;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ICANON | ISIG;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    return t;
}

// A pseudo-terminal set the way a case says before the port opens it; the
// test keeps a slave descriptor to read the line back.
struct SetPty {
    int master = -1, slave = -1;
    std::string path;
    termios before{};
    explicit SetPty(termios (*set)(termios)) {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        termios t{};
        tcgetattr(slave, &t);
        t = set(t);
        tcsetattr(slave, TCSANOW, &t);
        tcgetattr(slave, &before);  // what the pty took of it
    }
    ~SetPty() {
        closeMaster();
        if (slave >= 0) close(slave);
    }
    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    termios now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

class SavedLineTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("PILOTRIX_COM1"); }
    template <class Pred>
    bool RunUntil(Pred pred, int timeoutMs) {
        auto tick = loop.createTimer([] {});
        tick->start(10);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred() && std::chrono::steady_clock::now() < end) loop.waitAndProcess();
        return pred();
    }
    QtEventLoop loop;
};

// A descriptor of this process on `path` other than `known`; -1 if none.
int OtherDescriptorOf(const std::string& path, int known) {
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd == known) continue;
        char link[64], target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return fd;
    }
    return -1;
}

struct SetCase {
    const char* name;
    termios (*set)(termios);
};
const SetCase kSettings[] = {
    {"19200 sane", Sane19200},
    {"115200 raw, 2 stop bits", Raw115200TwoStops},
    {"2400 cooked, no echo", Cooked2400Quiet},
};

// Whatever the port set meanwhile (its own line, a change while open), the
// close and the port's end both give back what the open found.
TEST_F(SavedLineTest, CloseAndDestructionGiveBackWhatTheOpenFound) {
    for (const SetCase& c : kSettings) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (destroy ? ", port destroyed" : ", port closed"));
            SetPty pty(c.set);
            ASSERT_GE(pty.master, 0);
            setenv("PILOTRIX_COM1", pty.path.c_str(), 1);
            auto port = std::make_unique<PosixSerialPort>(loop);
            port->SetSettings(
                {ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS, ComPortParity::ptNONE});
            ASSERT_TRUE(port->OpenPort());
            termios during = pty.now();
            EXPECT_EQ(cfgetospeed(&during), speed_t(B9600));
            EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_EQ(during.c_oflag & OPOST, 0u);
            port->SetSettings(
                {ComPortSpeed::br38400, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS, ComPortParity::ptNONE});
            during = pty.now();
            EXPECT_EQ(cfgetospeed(&during), speed_t(B38400));
            if (destroy) port.reset();
            else port->ClosePort();
            ExpectSameLine(pty.now(), pty.before);
            // Given back once: a second close changes nothing set since.
            if (!destroy) {
                termios later = pty.before;
                cfsetospeed(&later, B4800);
                cfsetispeed(&later, B4800);
                tcsetattr(pty.slave, TCSANOW, &later);
                port->ClosePort();
                const termios after = pty.now();
                EXPECT_EQ(cfgetospeed(&after), speed_t(B4800));
            }
        }
    }
}

// The way out that skips the ports' close: every line a port still holds
// gets what its open found, at once; a line let go before is not touched
// again (its descriptor number may be someone else's by then).
TEST_F(SavedLineTest, AllHeldLinesAreGivenBackAtOnce) {
    SetPty a(Sane19200), b(Cooked2400Quiet), c(Raw115200TwoStops);
    ASSERT_GE(a.master, 0);
    ASSERT_GE(b.master, 0);
    ASSERT_GE(c.master, 0);
    const LineSettings line{ComPortSpeed::br57600, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS,
                            ComPortParity::ptNONE};
    std::vector<std::unique_ptr<PosixSerialPort>> ports;
    for (const SetPty* pty : {&a, &b, &c}) {
        setenv("PILOTRIX_COM1", pty->path.c_str(), 1);
        ports.push_back(std::make_unique<PosixSerialPort>(loop));
        ports.back()->SetSettings(line);
        ASSERT_TRUE(ports.back()->OpenPort()) << pty->path;
        line_fields::ExpectPortsLine(pty->now(), B57600);
    }
    // The number the third port had, taken after its close by another
    // terminal of this process.
    const int portFd = OtherDescriptorOf(c.path, c.slave);
    ASSERT_GE(portFd, 0);
    SetPty d(Sane19200);
    ASSERT_GE(d.master, 0);
    ports[2]->ClosePort();
    termios later = c.before;
    cfsetospeed(&later, B4800);
    cfsetispeed(&later, B4800);
    ASSERT_EQ(tcsetattr(c.slave, TCSANOW, &later), 0);
    ASSERT_EQ(::dup2(d.slave, portFd), portFd);

    GiveBackAllLines();
    {
        SCOPED_TRACE("held: 19200 sane");
        ExpectSameLine(a.now(), a.before);
    }
    {
        SCOPED_TRACE("held: 2400 cooked");
        ExpectSameLine(b.now(), b.before);
    }
    const termios letGo = c.now();
    EXPECT_EQ(cfgetospeed(&letGo), speed_t(B4800)) << "a line let go was set again";
    {
        SCOPED_TRACE("another terminal on the number of a line let go");
        ExpectSameLine(d.now(), d.before);
    }
    ::close(portFd);
    // The ports still close as they would, and give back the same.
    ports.clear();
    ExpectSameLine(a.now(), a.before);
    ExpectSameLine(b.now(), b.before);
}

// A device that went away takes nothing back and no one is told of it; one
// that comes back at its link is taken as it is then, and given back so.
TEST_F(SavedLineTest, ADeviceBackAtItsLinkIsGivenBackAsItCameBack) {
    const std::string dir = ::testing::TempDir() + "pilotrix_saved_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string link = dir + "/kit";
    auto first = std::make_unique<SetPty>(Sane19200);
    ASSERT_GE(first->master, 0);
    ASSERT_EQ(::symlink(first->path.c_str(), link.c_str()), 0);
    setenv("PILOTRIX_COM1", link.c_str(), 1);
    PosixSerialPort port(loop);
    std::vector<std::string> diagnostics;
    port.SetOnDiagnostic([&](const std::string& l) { diagnostics.push_back(l); });
    bool back = false;
    port.SetOnLineBack([&](SerialPort&) { back = true; });
    ASSERT_TRUE(port.OpenPort());

    first->closeMaster();
    ASSERT_TRUE(RunUntil([&] { return port.AwaitingDevice(); }, 2000));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("device gone"), std::string::npos) << diagnostics[0];
    ::unlink(link.c_str());

    SetPty second(Cooked2400Quiet);
    ASSERT_GE(second.master, 0);
    ASSERT_EQ(::symlink(second.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(RunUntil([&] { return back; }, 3000));
    const termios during = second.now();
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    port.ClosePort();
    ExpectSameLine(second.now(), second.before);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_NE(diagnostics[1].find("reopened"), std::string::npos) << diagnostics[1];

    // Gone for good (a pseudo-terminal is never awaited): the close tells
    // nothing.
    SetPty third(Raw115200TwoStops);
    ASSERT_GE(third.master, 0);
    setenv("PILOTRIX_COM1", third.path.c_str(), 1);
    ASSERT_TRUE(port.OpenPort());
    third.closeMaster();
    ASSERT_TRUE(RunUntil([&] { return port.Vanished(); }, 2000));
    ASSERT_TRUE(RunUntil([&] { return port.AwaitingDevice(); }, 2000));
    port.ClosePort();
    EXPECT_FALSE(port.IsPortOpen());
    EXPECT_EQ(diagnostics.size(), 3u) << diagnostics.back();
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace pilotrix
