#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "serial/open_failure.h"
#include "serial/posix_serial_port.h"
#include "tests/file_permissions.h"

namespace pilotrix {
namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The kit's end: the master of a pseudo-terminal pair. The slave descriptor
// stays open only to inspect the line the port set.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            // A real line has no echo or line editing before the port opens.
            termios t{};
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        closeMaster();
        if (slave >= 0) close(slave);
    }
    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    // The pty moves bytes to the slave side asynchronously; waits until n
    // are queued there.
    bool queuedAtSlave(int n) const {
        for (int i = 0; i < 200; ++i) {
            int q = 0;
            if (ioctl(slave, FIONREAD, &q) == 0 && q >= n) return true;
            usleep(5000);
        }
        return false;
    }
    void write(const std::string& s) const {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(master, s.data() + done, s.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    // Everything that arrives until nothing has come for quietMs.
    std::string readAll(int quietMs = 100) const {
        std::string out;
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return out;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }
};

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

class PosixSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty.master, 0);
        setenv("PILOTRIX_COM1", pty.path.c_str(), 1);
        port.SetOnDiagnostic([this](const std::string& l) { diagnostics.push_back(l); });
        port.SetOnReceiveData([this](SerialPort&, const char* d, int n) {
            chunks.emplace_back(d, static_cast<size_t>(n));
            received.append(d, static_cast<size_t>(n));
        });
    }
    void TearDown() override { unsetenv("PILOTRIX_COM1"); }

    // Dispatches until pred() holds or timeoutMs pass; a ticking timer lets
    // the deadline be checked.
    template <class Pred>
    bool RunUntil(Pred pred, int timeoutMs) {
        auto tick = loop.createTimer([] {});
        tick->start(10);
        const auto start = Clock::now();
        while (!pred() && ElapsedMs(start) < timeoutMs) loop.waitAndProcess();
        return pred();
    }
    void RunFor(int ms) {
        RunUntil([] { return false; }, ms);
    }

    QtEventLoop loop;
    Pty pty;
    PosixSerialPort port{loop};
    std::vector<std::string> diagnostics;
    std::vector<std::string> chunks;
    std::string received;
};

TEST_F(PosixSerialPortTest, OpensWithEverySettingTakingWhatThePtyAccepts) {
    struct Row {
        ComPortDataBits bits;
        ComPortParity parity;
        ComPortStopBits stop;
        bool ptyTakesIt;
    };
    const Row rows[] = {
        {ComPortDataBits::db8BITS, ComPortParity::ptNONE, ComPortStopBits::sb1BITS, true},
        {ComPortDataBits::db8BITS, ComPortParity::ptNONE, ComPortStopBits::sb2BITS, true},
        {ComPortDataBits::db8BITS, ComPortParity::ptNONE, ComPortStopBits::sb1HALFBITS, true},
        {ComPortDataBits::db5BITS, ComPortParity::ptNONE, ComPortStopBits::sb1HALFBITS, false},
        {ComPortDataBits::db6BITS, ComPortParity::ptNONE, ComPortStopBits::sb1BITS, false},
        {ComPortDataBits::db7BITS, ComPortParity::ptEVEN, ComPortStopBits::sb1BITS, false},
        {ComPortDataBits::db8BITS, ComPortParity::ptODD, ComPortStopBits::sb2BITS, false},
        {ComPortDataBits::db8BITS, ComPortParity::ptMARK, ComPortStopBits::sb1BITS, false},
        {ComPortDataBits::db8BITS, ComPortParity::ptSPACE, ComPortStopBits::sb2BITS, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(DescribeLine(MakeTermios({ComPortSpeed::br9600, r.bits, r.stop, r.parity})));
        diagnostics.clear();
        port.SetSettings({ComPortSpeed::br9600, r.bits, r.stop, r.parity});
        ASSERT_TRUE(port.OpenPort());
        EXPECT_TRUE(port.IsPortOpen());
        if (r.ptyTakesIt) {
            EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
        } else {
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_NE(diagnostics[0].find("refused"), std::string::npos) << diagnostics[0];
        }
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        port.ClosePort();
        EXPECT_FALSE(port.IsPortOpen());
    }
}

TEST_F(PosixSerialPortTest, EverySpeedReachesThePty) {
    for (int i = 0; i <= static_cast<int>(ComPortSpeed::br115200); ++i) {
        const auto speed = static_cast<ComPortSpeed>(i);
        SCOPED_TRACE(BaudOf(speed));
        diagnostics.clear();
        LineSettings line = port.Settings();
        line.speed = speed;
        port.SetSettings(line);
        ASSERT_TRUE(port.OpenPort());
        // No complaint means the rate read back equals the one asked for,
        // also for 14400 and 56000 (set through BOTHER).
        EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
        port.ClosePort();
    }
}

TEST_F(PosixSerialPortTest, BytesPassUnchangedBothWays) {
    ASSERT_TRUE(port.OpenPort());
    const std::string all = AllByteValues();
    pty.write(all);
    ASSERT_TRUE(RunUntil([&] { return received.size() >= all.size(); }, 3000));
    EXPECT_EQ(received, all);

    EXPECT_EQ(port.SendBytes(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(pty.readAll(), all);
}

// A signal makes every send give up at once; a port opened afterwards in
// the same process (the next test, a later run of a routine) sends again.
TEST_F(PosixSerialPortTest, SendsGivenUpBySignalComeBackWithTheNextOpen) {
    ASSERT_TRUE(port.OpenPort());
    AbandonSends();
    EXPECT_EQ(port.SendBytes("lost", 4), 0);
    EXPECT_EQ(pty.readAll(50), "");
    port.ClosePort();
    ASSERT_TRUE(port.OpenPort());
    EXPECT_EQ(port.SendBytes("sent", 4), 4);
    EXPECT_EQ(pty.readAll(), "sent");
}

TEST_F(PosixSerialPortTest, LargeInputComesInOrderInChunksOfAtMost2048) {
    ASSERT_TRUE(port.OpenPort());
    std::string big;
    for (int i = 0; i < 10000; ++i) big += static_cast<char>('A' + i % 26);
    pty.write(big.substr(0, 3000));  // the pty takes about 4 KiB at a time
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 3000; }, 3000));
    pty.write(big.substr(3000));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= big.size(); }, 5000));
    EXPECT_EQ(received, big);
    for (const auto& c : chunks) {
        EXPECT_GE(c.size(), 1u);
        EXPECT_LE(c.size(), static_cast<size_t>(SerialPort::kInBufSize));
    }
}

// A burst larger than one event, its handler doing something on the first
// event: holding the port loses nothing, and what comes after comes once
// the hold is lifted; waiting in a nested loop (a dialog) while more comes
// keeps every byte in order; closing: nothing more comes.
TEST_F(PosixSerialPortTest, ABurstSurvivesAHoldOrANestedWaitMidwayAndStopsAtAClose) {
    const std::string burst = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
        return s;
    }();
    enum class OnFirst { Hold, Wait, Close };
    for (const OnFirst what : {OnFirst::Hold, OnFirst::Wait, OnFirst::Close}) {
        SCOPED_TRACE(static_cast<int>(what));
        received.clear();
        ASSERT_TRUE(port.OpenPort());
        int events = 0;
        port.SetOnReceiveData([&](SerialPort&, const char* d, int n) {
            received.append(d, static_cast<size_t>(n));
            if (++events > 1) return;
            switch (what) {
                case OnFirst::Hold: port.HoldReceive(true); break;
                case OnFirst::Close: port.ClosePort(); break;
                case OnFirst::Wait:
                    pty.write("after");
                    RunUntil([&] { return received.size() >= burst.size() + 5; }, 2000);
                    break;
            }
        });
        pty.write(burst);
        ASSERT_TRUE(pty.queuedAtSlave(static_cast<int>(burst.size())));
        ASSERT_TRUE(RunUntil([&] { return events > 0; }, 2000));
        if (what != OnFirst::Wait) pty.write("after");
        RunFor(150);
        switch (what) {
            case OnFirst::Close:
                EXPECT_EQ(events, 1);
                EXPECT_EQ(received, burst.substr(0, received.size()));
                continue;
            case OnFirst::Hold:
                EXPECT_EQ(received.find("after"), std::string::npos);
                port.HoldReceive(false);
                ASSERT_TRUE(RunUntil([&] { return received.size() >= burst.size() + 5; }, 2000));
                break;
            case OnFirst::Wait: break;
        }
        const std::string want = burst + "after";
        EXPECT_TRUE(received == want)
            << received.size() << " bytes, the first difference at "
            << std::mismatch(received.begin(), received.end(), want.begin(), want.end()).first - received.begin();
        port.ClosePort();
    }
}

// A kit streaming small chunks a millisecond apart is read in batches, in
// order and whole; a send ends the batching at once (an answer must not
// wait), and so does the stream's end: a lone chunk after it comes at once.
TEST_F(PosixSerialPortTest, SteadyStreamIsReadInBatchesUntilASendOrItsEnd) {
    ASSERT_TRUE(port.OpenPort());
    RunFor(150);  // longer ago than a send would count
    std::atomic<bool> stop{false};
    std::string sent;
    for (int i = 0; sent.size() < (1u << 20); ++i) sent += "line " + std::to_string(i) + "\r\n";
    std::atomic<std::size_t> written{0};
    std::thread kit([&] {
        // 100 bytes every half millisecond, until told or the text ends.
        for (std::size_t at = 0; at < sent.size() && !stop; at += 100) {
            pty.write(sent.substr(at, 100));
            written = std::min(sent.size(), at + 100);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    int heldChunks = 0;
    port.SetOnReceiveData([&](SerialPort&, const char* d, int n) {
        received.append(d, static_cast<size_t>(n));
        chunks.emplace_back(d, static_cast<size_t>(n));
        if (port.HoldingStream()) ++heldChunks;
    });
    const bool held = RunUntil([&] { return heldChunks >= 20; }, 5000);
    bool endedBySend = false;
    if (held) {
        EXPECT_EQ(port.SendBytes("?", 1), 1);
        endedBySend = !port.HoldingStream() && port.Listening();
    }
    stop = true;
    kit.join();
    ASSERT_TRUE(held) << chunks.size() << " chunks, none held";
    EXPECT_TRUE(endedBySend);
    ASSERT_TRUE(RunUntil([&] { return received.size() >= written; }, 5000));
    EXPECT_EQ(received, sent.substr(0, written));
    // Held chunks gather several writes.
    EXPECT_LT(chunks.size(), written / 100);

    // Streaming again until held, then nothing: the hold ends by itself.
    stop = false;
    std::thread again([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            pty.write(std::string(100, 'z'));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    heldChunks = 0;
    const bool heldAgain = RunUntil([&] { return heldChunks > 0; }, 5000);
    stop = true;
    again.join();
    ASSERT_TRUE(heldAgain);
    ASSERT_TRUE(RunUntil([&] { return !port.HoldingStream(); }, 2000));
    EXPECT_TRUE(port.Listening());
    RunFor(200);  // what was still on its way
    received.clear();
    pty.write("lone");
    ASSERT_TRUE(RunUntil([&] { return received == "lone"; }, 2000));
}

// A held stream that turns into a burst (more in one hold than a steady
// stream brings) is read at every chunk again, so the burst is not paced
// by the hold's ticks; nothing is lost either way.
TEST_F(PosixSerialPortTest, HeldStreamTurningIntoABurstIsReadAtOnceAgain) {
    ASSERT_TRUE(port.OpenPort());
    RunFor(150);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> streamed{0};
    std::thread kit([&] {
        while (!stop) {
            pty.write(std::string(100, 's'));
            streamed += 100;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    ASSERT_TRUE(RunUntil([&] { return port.HoldingStream(); }, 5000));
    stop = true;
    kit.join();
    // Far more than a hold takes in one tick, written while it holds.
    const std::string burst(256 * 1024, 'b');
    std::thread writer([&] { pty.write(burst); });
    const std::size_t want = streamed + burst.size();
    bool endedMidBurst = false;
    const bool all = RunUntil(
        [&] {
            if (!port.HoldingStream() && received.size() < want) endedMidBurst = true;
            return received.size() >= want;
        },
        5000);
    writer.join();
    ASSERT_TRUE(all) << received.size() << " of " << want;
    EXPECT_EQ(received, std::string(streamed, 's') + burst);
    EXPECT_TRUE(endedMidBurst);
}

TEST_F(PosixSerialPortTest, OpenDiscardsWhatWasPendingAndClosedPortIsSilent) {
    pty.write("stale");
    ASSERT_TRUE(pty.queuedAtSlave(5));
    ASSERT_TRUE(port.OpenPort());
    RunFor(150);
    EXPECT_EQ(received, "");

    port.ClosePort();
    EXPECT_EQ(port.SendBytes("x", 1), 0);
    pty.write("while closed");
    RunFor(150);
    EXPECT_EQ(received, "");
    EXPECT_EQ(pty.readAll(50), "");
}

TEST_F(PosixSerialPortTest, SettingsChangeWhileOpenDiscardsPendingInput) {
    ASSERT_TRUE(port.OpenPort());
    pty.write("pending");
    ASSERT_TRUE(pty.queuedAtSlave(7));
    LineSettings line = port.Settings();
    line.speed = ComPortSpeed::br38400;
    port.SetSettings(line);  // no dispatch in between
    RunFor(150);
    EXPECT_EQ(received, "");
    pty.write("after");
    ASSERT_TRUE(RunUntil([&] { return received == "after"; }, 2000));
}

TEST_F(PosixSerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    ASSERT_TRUE(port.OpenPort());
    int excl = 0;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);

    PosixSerialPort second(loop);
    second.SetOnDiagnostic([](const std::string&) {});
    EXPECT_FALSE(second.OpenPort());
    EXPECT_FALSE(second.IsPortOpen());

    // Another program taking the same lock (root passes TIOCEXCL, not flock).
    const int other = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    port.ClosePort();
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    EXPECT_TRUE(second.OpenPort());
}

// Each refused open says why, once: the open's result for the window, the
// same line on stderr after "pilotrix: ".
TEST_F(PosixSerialPortTest, OpenFailureSaysWhy) {
    const std::string dir = ::testing::TempDir() + "pilotrix_open_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/plain", locked = dir + "/locked";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    {
        std::FILE* f = std::fopen(locked.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ::chmod(locked.c_str(), 0);
    // Opening a socket fails as a device without a driver does (ENXIO).
    const std::string sock = dir + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    sock.copy(addr.sun_path, sock.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    // A program that merely has the pty open (a kit simulator at its far
    // side, say), started first; then another holding it, as a terminal
    // program would. The holder is the one named.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t bystander = ::fork();
    if (bystander == 0) {
        const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        (void)fd;
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            ::ioctl(fd, TIOCEXCL);
        }
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    struct Row {
        std::string device, reason;
        bool rootOnly = false;
    };
    std::vector<Row> rows = {
        {"/nonexistent/ttyX", "No such device"},
        {"/dev/null", "Not a serial device"},
        {dir, "Not a serial device"},
        {file, "Not a serial device"},
        {sock, "Not a serial device"},
        {pty.path, "In use by another program ("},
    };
    // The file is the test user's, so its group is one this process has:
    // the hint is not to join it.
    const PermissionsApply asUser;
    if (asUser.Apply()) rows.push_back({locked, "Permission denied (your user is in group "});
    IoResult failure, held;
    for (const Row& r : rows) {
        setenv("PILOTRIX_COM2", r.device.c_str(), 1);
        port.SetComPort(ComPortNumber::pnCOM2);
        diagnostics.clear();
        ::testing::internal::CaptureStderr();
        failure = port.OpenPort();
        EXPECT_FALSE(failure) << r.device;
        EXPECT_NE(failure.error, 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(port.IsPortOpen());
        const std::string want = "COM2 (" + r.device + "): cannot open: " + r.reason;
        EXPECT_EQ(failure.text.substr(0, want.size()), want);
        EXPECT_EQ(err, "pilotrix: " + failure.text + "\n");
        EXPECT_EQ(diagnostics, std::vector<std::string>{failure.text});
        if (r.device == locked) {
            EXPECT_NE(failure.text.find(" already; the device's permissions shut it out)"), std::string::npos)
                << failure.text;
        }
        if (r.device == pty.path) held = failure;
    }
    // The holder is named by its process.
    EXPECT_TRUE(held.text.ends_with(", pid " + std::to_string(holder) + ")")) << held.text;
    for (pid_t child : {holder, bystander}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ioctl(pty.slave, TIOCNXCL);  // the holder's flag stays with the tty
    ::close(ready[0]);
    ::close(ready[1]);

    // A successful open has no reason.
    setenv("PILOTRIX_COM2", pty.path.c_str(), 1);
    const IoResult opened = port.OpenPort();
    EXPECT_TRUE(opened);
    EXPECT_EQ(opened.text, "");
    port.ClosePort();
    unsetenv("PILOTRIX_COM2");
    ::chmod(locked.c_str(), 0600);
    std::remove(file.c_str());
    std::remove(locked.c_str());
    ::close(listener);
    std::remove(sock.c_str());
    ::rmdir(dir.c_str());
}

// The lock's owner is read from the kernel's list of locks: only a granted
// flock on the device's own node counts, never a waiter, a POSIX lock, the
// program itself or another node.
TEST(DeviceHolder, IsTheOwnerOfTheDevicesLock) {
    const std::string root = ::testing::TempDir() + "pilotrix_proc_" + std::to_string(::getpid());
    const std::string device = root + "/ttyUSB0";
    ::mkdir(root.c_str(), 0700);
    {
        std::FILE* f = std::fopen(device.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    struct stat sb {};
    ASSERT_EQ(::stat(device.c_str(), &sb), 0);
    char node[64];
    std::snprintf(node, sizeof node, "%02x:%02x:%llu", ::major(sb.st_dev), ::minor(sb.st_dev),
                  static_cast<unsigned long long>(sb.st_ino));
    char otherNode[64];
    std::snprintf(otherNode, sizeof otherNode, "%02x:%02x:%llu", ::major(sb.st_dev), ::minor(sb.st_dev),
                  static_cast<unsigned long long>(sb.st_ino) + 1);
    for (const char* pid : {"111", "222", "333"}) {
        ::mkdir((root + "/" + pid).c_str(), 0700);
        std::FILE* f = std::fopen((root + "/" + pid + "/comm").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n", pid[0] == '1' ? "pilotrix" : pid[0] == '2' ? "pilotrix-kitsim" : "minicom");
        std::fclose(f);
    }
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string locks, holder;
    };
    const std::vector<Case> cases{
        {std::string("1: FLOCK  ADVISORY  WRITE 111 ") + node + " 0 EOF\n", "pilotrix, pid 111"},
        {std::string("1: POSIX  ADVISORY  WRITE 222 ") + node +
             " 0 EOF\n"
             "2: FLOCK  ADVISORY  WRITE 333 " +
             otherNode +
             " 0 EOF\n"
             "3: FLOCK  ADVISORY  WRITE 111 " +
             node +
             " 0 EOF\n"
             "3: -> FLOCK  ADVISORY  WRITE 222 " +
             node + " 0 EOF\n",
         "pilotrix, pid 111"},
        {std::string("1: FLOCK  ADVISORY  WRITE 444 ") + node + " 0 EOF\n", "pid 444"},  // no comm to read
        {std::string("1: -> FLOCK  ADVISORY  WRITE 111 ") + node + " 0 EOF\n", ""},
        {std::string("1: FLOCK  ADVISORY  WRITE ") + self + " " + node + " 0 EOF\n", ""},
        {"garbage\n1: FLOCK\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::fopen((root + "/locks").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.locks.c_str(), f);
        std::fclose(f);
        EXPECT_EQ(DeviceHolder(device, root), c.holder) << c.locks;
    }
    std::system(("rm -rf '" + root + "'").c_str());

    // What the user reads: the holder, or that it cannot be told; the
    // permission hint tells a session older than the group membership.
    EXPECT_EQ(OpenFailureReason(EWOULDBLOCK, "", "pilotrix, pid 111"), "In use by another program (pilotrix, pid 111)");
    EXPECT_EQ(OpenFailureReason(EBUSY, "", ""), "In use by another program (cannot tell which)");
    EXPECT_EQ(OpenFailureReason(EACCES, "dialout", "", true),
              "Permission denied (your user is in group dialout, but this session began before: log in again)");
    EXPECT_EQ(OpenFailureReason(EACCES, "dialout", ""), "Permission denied (is your user in group dialout?)");
    EXPECT_EQ(OpenFailureReason(EACCES, "root", ""), "Permission denied (is your user in group dialout?)");
    EXPECT_FALSE(SessionLacksGroup(""));
    EXPECT_FALSE(SessionLacksGroup("no-such-group-here"));
}

// A user already in the device's group is not told to join it.
TEST(OpenFailure, AGroupTheSessionHasIsNotAdvised) {
    EXPECT_EQ(OpenFailureReason(EACCES, "dialout", "", false, true),
              "Permission denied (your user is in group dialout already; the device's permissions shut it out)");
    EXPECT_EQ(OpenFailureReason(EACCES, "", "", false, true), "Permission denied (is your user in group dialout?)");
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(SessionHasGroup(own->gr_name));
    EXPECT_FALSE(SessionHasGroup(""));
    EXPECT_FALSE(SessionHasGroup("no-such-group-here"));
    // A device of this process's group, closed to it, as a normal user
    // meets it.
    char tmpl[] = "/tmp/pilotrix-group-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        const std::string dev = dir + "/shut";
        std::FILE* f = std::fopen(dev.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(::chmod(dev.c_str(), 0), 0);
        EXPECT_EQ(DescribeOpenFailure(1, dev, EACCES),
                  "COM1 (" + dev + "): cannot open: Permission denied (your user is in group " +
                      std::string(own->gr_name) + " already; the device's permissions shut it out)");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(PosixSerialPortTest, ReceiveEventsArriveInsideANestedWait) {
    ASSERT_TRUE(port.OpenPort());
    bool waited = false;
    bool gotInside = false;
    auto feed = loop.createTimer([&] { pty.write("hello"); });
    loop.post([&] {
        feed->start(30);
        const auto start = Clock::now();
        auto tick = loop.createTimer([] {});
        tick->start(10);
        while (received != "hello" && ElapsedMs(start) < 3000) loop.waitAndProcess();
        feed->stop();
        gotInside = received == "hello";
        waited = true;
    });
    ASSERT_TRUE(RunUntil([&] { return waited; }, 5000));
    EXPECT_TRUE(gotInside);
}

TEST_F(PosixSerialPortTest, PollingDelayHoldsDataBackThenDeliversOneChunk) {
    ASSERT_TRUE(port.OpenPort());
    port.SetComPortPollingDelay(500);
    EXPECT_TRUE(port.Listening());
    pty.write("held back");
    const double cpu0 = CpuMs();
    RunFor(250);
    EXPECT_TRUE(chunks.empty());
    EXPECT_LT(CpuMs() - cpu0, 100.0);  // waiting data must not wake us over and over
    ASSERT_TRUE(RunUntil([&] { return !chunks.empty(); }, 1500));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], "held back");

    // Back to 0: what waits comes at once, not at the next tick.
    port.SetComPortPollingDelay(5000);
    pty.write("pending");
    RunFor(100);
    EXPECT_EQ(received, "held back");
    const auto start = Clock::now();
    port.SetComPortPollingDelay(0);
    ASSERT_TRUE(RunUntil([&] { return received == "held backpending"; }, 2000));
    EXPECT_LT(ElapsedMs(start), 500);
}

TEST_F(PosixSerialPortTest, OutputTimeoutReturnsNegatedCountWhenTheOtherEndStopsReading) {
    ASSERT_TRUE(port.OpenPort());
    const std::string big(1 << 20, 'z');
    const auto start = Clock::now();
    const int r = port.SendBytes(big.data(), static_cast<int>(big.size()));
    const long ms = ElapsedMs(start);
    EXPECT_LT(r, 0);
    // 2 s after the last progress; the pty may still take a little late.
    EXPECT_GE(ms, 1500);
    EXPECT_LE(ms, 6000);
    // Everything counted as written is waiting at the other end.
    EXPECT_EQ(pty.readAll().size(), static_cast<size_t>(-r));
    EXPECT_TRUE(port.IsPortOpen());
    EXPECT_FALSE(port.Vanished());
}

TEST_F(PosixSerialPortTest, OutputTimeoutCountsFromTheLastProgress) {
    ASSERT_TRUE(port.OpenPort());
    // A slow reader for 2.5 s, then none: the send keeps going while bytes
    // trickle out and gives up about 2 s after the last of them.
    size_t drained = 0;
    std::thread reader([&] {
        char buf[1000];
        const auto start = Clock::now();
        while (ElapsedMs(start) < 2500) {
            usleep(300 * 1000);
            const ssize_t n = ::read(pty.master, buf, sizeof buf);
            if (n > 0) drained += static_cast<size_t>(n);
        }
    });
    const std::string big(1 << 20, 'q');
    const auto start = Clock::now();
    const int r = port.SendBytes(big.data(), static_cast<int>(big.size()));
    const long ms = ElapsedMs(start);
    reader.join();
    EXPECT_LT(r, 0);
    EXPECT_GE(ms, 3800);
    EXPECT_LE(ms, 9000);
    EXPECT_GT(drained, 0u);
    EXPECT_EQ(drained + pty.readAll().size(), static_cast<size_t>(-r));
}

TEST(WireTime, CharacterFramesAtTheLinesSpeed) {
    EXPECT_EQ(WireTimeMs(960, {ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS,
                               ComPortParity::ptNONE}),
              1000);  // 10 bits a character
    EXPECT_EQ(WireTimeMs(960, {ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS,
                               ComPortParity::ptEVEN}),
              1200);
    EXPECT_EQ(WireTimeMs(2, {ComPortSpeed::br300, ComPortDataBits::db5BITS, ComPortStopBits::sb1HALFBITS,
                             ComPortParity::ptNONE}),
              50);  // 7.5 bits each
    EXPECT_EQ(WireTimeMs(1 << 20, {ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS,
                                   ComPortParity::ptNONE}),
              1201494);  // rounded up
}

// Whatever the time-out without progress, a send gives up once it has
// taken twice its wire time plus 2 s (a kit that drains slowly would
// otherwise hold the program as long as it keeps taking a little).
TEST_F(PosixSerialPortTest, SendGivesUpAfterTwiceItsWireTimePlusTwoSeconds) {
    // 10 bits a character.
    port.SetSettings(
        {ComPortSpeed::br115200, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS, ComPortParity::ptNONE});
    port.SetOutputTimeout(60000);
    ASSERT_TRUE(port.OpenPort());
    const std::string big(20 * 1024, 'w');  // 1.78 s on the wire: 5.56 s allowed
    const auto start = Clock::now();
    const int r = port.SendBytes(big.data(), static_cast<int>(big.size()));
    const long ms = ElapsedMs(start);
    EXPECT_LT(r, 0);
    EXPECT_GE(ms, 5400);
    EXPECT_LE(ms, 9000);
    EXPECT_EQ(pty.readAll().size(), static_cast<size_t>(-r));
}

TEST_F(PosixSerialPortTest, DtrRequestsOnAPtyAreIgnoredSilently) {
    port.SetDTRLine(true);  // closed: nothing
    ASSERT_TRUE(port.OpenPort());
    port.SetDTRLine(true);
    port.SetDTRLine(false);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_EQ(port.SendBytes("ok", 2), 2);
    EXPECT_EQ(pty.readAll(), "ok");
}

TEST_F(PosixSerialPortTest, OtherEndClosingStopsListeningWithoutSpinning) {
    ASSERT_TRUE(port.OpenPort());
    diagnostics.clear();
    pty.closeMaster();
    ASSERT_TRUE(RunUntil([&] { return port.Vanished(); }, 2000));
    EXPECT_FALSE(port.Listening());
    EXPECT_TRUE(port.IsPortOpen());
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("gone"), std::string::npos) << diagnostics[0];

    const auto start = Clock::now();
    EXPECT_LE(port.SendBytes("lost", 4), 0);
    EXPECT_LT(ElapsedMs(start), 100);

    bool done = false;
    auto stop = loop.createTimer([&] { done = true; });
    stop->start(300);
    const double cpu0 = CpuMs();
    while (!done) loop.waitAndProcess();
    EXPECT_LT(CpuMs() - cpu0, 100.0);
    EXPECT_EQ(diagnostics.size(), 1u);

    port.ClosePort();
    EXPECT_FALSE(port.IsPortOpen());
    EXPECT_FALSE(port.Vanished());
}

// A pseudo-terminal's number goes to the next terminal opened (maybe a
// shell); a port whose pty went away never opens what appears there.
TEST_F(PosixSerialPortTest, AVanishedPseudoTerminalIsNotAwaited) {
    ASSERT_TRUE(port.OpenPort());
    const std::string path = pty.path;
    pty.closeMaster();
    ASSERT_TRUE(RunUntil([&] { return port.AwaitingDevice(); }, 2000));
    EXPECT_TRUE(port.AwaitedPath().empty());
    ::close(pty.slave);
    pty.slave = -1;
    Pty next;  // usually gets the number just freed
    ASSERT_GE(next.master, 0);
    RunFor(300);
    EXPECT_TRUE(port.Vanished()) << path << " then " << next.path;
    EXPECT_EQ(port.SendBytes("x", 1), 0);
}

TEST_F(PosixSerialPortTest, ConnectsAgainOnceTheDeviceIsBack) {
    ASSERT_TRUE(port.OpenPort());
    pty.closeMaster();
    ASSERT_TRUE(RunUntil([&] { return port.Vanished(); }, 2000));
    port.ClosePort();

    Pty back;
    ASSERT_GE(back.master, 0);
    setenv("PILOTRIX_COM1", back.path.c_str(), 1);
    ASSERT_TRUE(port.OpenPort());
    EXPECT_FALSE(port.Vanished());
    EXPECT_TRUE(port.Listening());
    back.write("again");
    ASSERT_TRUE(RunUntil([&] { return received == "again"; }, 2000));
    EXPECT_EQ(port.SendBytes("pong", 4), 4);
    EXPECT_EQ(back.readAll(), "pong");
}

}  // namespace
}  // namespace pilotrix
