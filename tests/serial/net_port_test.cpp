// The network port against the real ser2net in front of a pseudo-terminal,
// on 127.0.0.1, and against sockets that refuse or never answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "serial/chosen_port.h"
#include "tests/serial/ser2net_process.h"

using namespace pilotrix;
using Clock = std::chrono::steady_clock;

namespace {

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// The test holds the kit's end as master and gives path to ser2net as the device. If openpty
// fails, master stays -1 and path stays empty, which SetUp checks before it starts the server.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        termios t{};
        tcgetattr(slave, &t);
        // Without raw mode the terminal would echo what the test writes back to the master and
        // would edit or translate control bytes, so neither direction could be compared byte for
        // byte.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // A blocking master would stop Read() at its first empty read, and RunUntil could then
        // never check its deadline.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Takes what is waiting now and returns at the first empty or failed read, so one call may
    // give only part of a message and callers add the pieces up.
    std::string Read() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    // On Linux the master reports the settings of the slave side, so this shows the speed ser2net
    // set on the device. If the query fails, the zeroed struct gives B0.
    speed_t Speed() const {
        termios t{};
        tcgetattr(master, &t);
        return cfgetospeed(&t);
    }
};

class NetPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ser2netProcess::Installed()) << "ser2net is needed: ./build.sh deps installs it";
        ASSERT_GE(pty.master, 0);
        // The server needs the path, so the pty comes first. A failed ASSERT in SetUp keeps the
        // test body from running.
        server = std::make_unique<Ser2netProcess>(pty.path);
        ASSERT_TRUE(server->Ready()) << server->Log();
        port.SetOnDiagnostic([this](const std::string& l) { diagnostics.push_back(l); });
        port.SetOnReceiveData([this](SerialPort&, const char* d, int n) {
            EXPECT_LE(n, SerialPort::kInBufSize);
            received.append(d, static_cast<std::size_t>(n));
        });
        port.SetOnLineLost([this](SerialPort&) { ++lost; });
        port.SetOnLineBack([this](SerialPort&) { ++back; });
    }
    void TearDown() override { unsetenv("PILOTRIX_COM1"); }
    void Use(const std::string& device) { port.SetComPortDevice(ComPortNumber::pnCOM1, device); }

    template <class Pred>
    bool RunUntil(Pred pred, int timeoutMs) {
        // waitAndProcess sleeps until something happens. The 10 ms tick wakes it so that the
        // deadline, and conditions no event announces, such as bytes at the pty, are looked at
        // again.
        auto tick = loop.createTimer([] {});
        tick->start(10);
        const auto start = Clock::now();
        while (!pred() && Clock::now() - start < std::chrono::milliseconds(timeoutMs)) loop.waitAndProcess();
        // The condition runs once more after the loop, so one that collects data must bear an
        // extra call, and one that comes true right at the deadline still counts.
        return pred();
    }
    // Counts diagnostics that contain the text, not occurrences: a line holding it twice adds one.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& d : diagnostics) n += d.find(text) != std::string::npos;
        return n;
    }

    QtEventLoop loop;
    Pty pty;
    std::unique_ptr<Ser2netProcess> server;
    // Built from loop, so it is declared after it. Members go in reverse order, so the port is
    // destroyed before the server, the pty and the loop.
    ChosenPort port{loop};
    std::vector<std::string> diagnostics;
    std::string received;
    int lost = 0, back = 0;
};

TEST_F(NetPortTest, BothKindsCarryAllByteValuesBothWays) {
    for (const std::string& url : {server->Rfc2217Url(), server->TcpUrl()}) {
        SCOPED_TRACE(url);
        Use(url);
        received.clear();
        ASSERT_TRUE(port.OpenPort()) << (diagnostics.empty() ? "" : diagnostics.back());
        EXPECT_TRUE(port.NetChosen());
        EXPECT_TRUE(port.IsPortOpen());
        // 512 bytes, each value twice. They include 0xFF, which telnet, and so RFC 2217, uses as
        // its escape and doubles on the wire; a missed doubling would change the length or the
        // content.
        const std::string all = AllByteValues() + AllByteValues();
        ASSERT_EQ(port.SendBytes(all.data(), static_cast<int>(all.size())), static_cast<int>(all.size()));
        std::string atKit;
        ASSERT_TRUE(RunUntil(
            [&] {
                atKit += pty.Read();
                return atKit.size() >= all.size();
            },
            3000));
        EXPECT_EQ(atKit, all);
        ASSERT_EQ(::write(pty.master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
        ASSERT_TRUE(RunUntil([&] { return received.size() >= all.size(); }, 3000)) << received.size();
        EXPECT_EQ(received, all);
        port.ClosePort();
        EXPECT_FALSE(port.IsPortOpen());
        // ser2net lets go of the device a moment after the connection.
        RunUntil([] { return false; }, 300);
    }
    // The raw port says once that it carries no line settings.
    EXPECT_EQ(Count("line settings and DTR are not carried"), 1);
}

TEST_F(NetPortTest, TheLineReachesTheDeviceAtOpenAndAtEveryChange) {
    Use(server->Rfc2217Url());
    LineSettings s;
    s.speed = ComPortSpeed::br19200;
    port.SetSettings(s);
    ASSERT_TRUE(port.OpenPort());
    EXPECT_TRUE(port.Net().ComPortControl());
    // Checked without waiting: the speed must be on the device by the time OpenPort returns. The
    // later change to 38400 is given time to arrive.
    EXPECT_EQ(pty.Speed(), speed_t(B19200));
    s.speed = ComPortSpeed::br38400;
    port.SetSettings(s);
    EXPECT_TRUE(RunUntil([&] { return pty.Speed() == B38400; }, 3000)) << pty.Speed();
    // The device in front of ser2net has no modem lines: DTR is not
    // confirmed, which is said once and waited for by nothing.
    const auto before = Clock::now();
    for (int i = 0; i < 3; ++i) {
        port.SetDTRLine(true);
        port.SetDTRLine(false);
    }
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_TRUE(RunUntil([&] { return Count("does not confirm DTR") > 0; }, 3000));
    // Stays past the first message, so that a repeat for any of the six DTR requests would show in
    // the count.
    RunUntil([] { return false; }, 1200);
    EXPECT_EQ(Count("does not confirm DTR"), 1);
}

TEST_F(NetPortTest, WhatTheDeviceHadBeforeTheOpenIsDiscarded) {
    ASSERT_EQ(::write(pty.master, "stale", 5), 5);
    Use(server->Rfc2217Url());
    ASSERT_TRUE(port.OpenPort());
    ASSERT_EQ(::write(pty.master, "fresh", 5), 5);
    // Five bytes would also be reached by "stale" alone; the comparison below tells the two apart,
    // and the extra 100 ms lets late bytes show.
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 5; }, 3000));
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(received, "fresh");
}

TEST_F(NetPortTest, ASecondUserIsRefusedByName) {
    Use(server->Rfc2217Url());
    ASSERT_TRUE(port.OpenPort());
    NetPort second(loop);
    second.SetOnDiagnostic([](const std::string&) {});
    second.SetComPortDevice(ComPortNumber::pnCOM1, server->Rfc2217Url());
    IoResult r = second.OpenPort();
    ASSERT_FALSE(r);
    // ser2net writes its words and closes at once; when its reset comes
    // before they were read, the kernel drops them and the reset is all
    // there is to name.
    const bool named = r.text.find("cannot connect: the server refused: Port already in use") != std::string::npos;
    const bool reset = r.text.find("cannot connect: Connection reset by peer") != std::string::npos;
    EXPECT_TRUE(named || reset) << r.text;
    EXPECT_FALSE(port.AwaitingDevice());  // the first user keeps the port
}

TEST_F(NetPortTest, TheServerGoneIsALostLineThenTriedAgainUntilItIsBack) {
    Use(server->Rfc2217Url());
    ASSERT_TRUE(port.OpenPort());
    server->Kill();
    ASSERT_TRUE(RunUntil([&] { return lost == 1; }, 3000));
    EXPECT_TRUE(port.AwaitingDevice());
    EXPECT_TRUE(port.IsPortOpen());
    // While the server is away the port still counts as open, but a send takes nothing and returns
    // 0.
    EXPECT_EQ(port.SendBytes("x", 1), 0);
    // Refused tries, each pause longer than the one before.
    std::vector<int> pauses;
    RunUntil(
        [&] {
            const int p = port.Net().RetryPauseMs();
            // Notes a pause only when it differs from the last one noted, as the loop sees the
            // same value many times; 0 means no pause is running. The third value, 4000, comes
            // after the waits of 1000 and 2000, about 3 s in, well within the 8 s.
            if (p > 0 && (pauses.empty() || pauses.back() != p)) pauses.push_back(p);
            return pauses.size() >= 3;
        },
        8000);
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ(pauses[0], 1000);
    EXPECT_EQ(pauses[1], 2000);
    EXPECT_EQ(pauses[2], 4000);
    server->Start();
    ASSERT_TRUE(server->Ready());
    // The server may return early in the 4 s pause, so the limit covers that whole pause and the
    // connection.
    ASSERT_TRUE(RunUntil([&] { return back == 1; }, 6000));
    EXPECT_FALSE(port.AwaitingDevice());
    ASSERT_EQ(::write(pty.master, "again", 5), 5);
    EXPECT_TRUE(RunUntil([&] { return received.find("again") != std::string::npos; }, 3000));
    // Disconnect ends the tries.
    server->Kill();
    ASSERT_TRUE(RunUntil([&] { return lost == 2; }, 3000));
    port.ClosePort();
    EXPECT_EQ(port.Net().RetryPauseMs(), 0);
    EXPECT_FALSE(port.IsPortOpen());
}

// A socket that takes connections and never says anything.
struct SilentServer {
    int fd = -1, port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so bind picks a free one and getsockname reads back which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

TEST_F(NetPortTest, FailuresNameTheAddressAndTheSystemsWords) {
    SilentServer silent;
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(Ser2netProcess::FreePort());
    // The .invalid domain is reserved and never resolves.
    const std::string unknown = "tcp://no-such-host.invalid:3001";
    // The kernel completes the connection from the listen queue though nobody accepts it, so this
    // attempt connects and then waits for an answer that never comes.
    const std::string mute = "rfc2217://127.0.0.1:" + std::to_string(silent.port);
    struct {
        std::string url;
        std::string said;
        int minMs, maxMs;
    } const cases[] = {
        {refused, "COM1 (" + refused + "): cannot connect: Connection refused", 0, 1000},
        {unknown, "COM1 (" + unknown + "): cannot connect: Name or service not known", 0, 5500},
        {mute, "COM1 (" + mute + "): cannot connect: timed out after 5 s", 4900, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Use(c.url);
        // The loop goes on during the attempt: a timer keeps ticking.
        int ticks = 0;
        auto tick = loop.createTimer([&] { ++ticks; });
        tick->start(50);
        const auto start = Clock::now();
        IoResult r = port.OpenPort();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        tick->stop();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.text, c.said);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        if (ms > 500) {
            // Asks for half the ticks a free loop would give: 5000 ms allows 100 ticks of 50 ms,
            // and 50 are enough. Attempts of 500 ms or less are too short to judge.
            EXPECT_GE(ticks, static_cast<int>(ms / 50 / 2));
        }
        // A first open that fails leaves the port closed, unlike a line lost later, which stays
        // open and is tried again.
        EXPECT_FALSE(port.IsPortOpen());
    }
}

}  // namespace
