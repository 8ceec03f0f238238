// The program on a real pseudo-terminal and the Qt event loop (its window
// recorded by the simulation's views): the device going away under it, and
// a kit that floods the line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/forwarding_port.h"
#include "serial/posix_serial_port.h"
#include "sim/sim_views.h"
#include "tests/test_files.h"

namespace pilotrix {
namespace {

using Clock = std::chrono::steady_clock;
const Bytes kLost = "Error: COM port lost - reconnect";

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The kit's end of a pseudo-terminal, non-blocking.
struct Pty {
    int master = -1;
    std::string path;
    Pty() {
        int slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    std::string ReadNow() const {
        std::string out;
        char buf[4096];
        ssize_t n;
        while (master >= 0 && (n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    void Write(const std::string& s) const {
        if (master >= 0) (void)!::write(master, s.data(), s.size());
    }
};

// TMainForm on the Qt loop and a real port; the views record.
struct LiveForm {
    LiveForm(const Pty& pty, std::vector<Bytes> params) : LiveForm(pty.path, std::move(params)) {}
    LiveForm(const std::string& device, std::vector<Bytes> params) {
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        form = std::make_unique<TMainForm>(Platform{loop, view, filebox, desktop, port}, std::move(params));
        dialogs = StartProgram(*form, {});
    }
    ~LiveForm() { unsetenv("PILOTRIX_COM1"); }
    // Dispatches until pred() holds or ms pass; `each` runs every 5 ms.
    template <class Pred>
    bool RunUntil(Pred pred, int ms, const std::function<void()>& each = {}) {
        auto tick = loop.createTimer([&] {
            if (each) each();
        });
        tick->start(5);
        const auto start = Clock::now();
        while (!pred() && ElapsedMs(start) < ms) loop.waitAndProcess();
        return pred();
    }
    void RunFor(int ms, const std::function<void()>& each = {}) {
        RunUntil([] { return false; }, ms, each);
    }
    int Count(const Bytes& panel0) const {
        int n = 0;
        for (auto& s : view.PanelHistory(0)) n += s == panel0;
        return n;
    }
    void Load(const std::string& path) {
        filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        form->Guard([&] { form->DownloadClick(); });
    }
    // Disconnect, then Connect to a fresh device, which must hear what is typed.
    void ReconnectTo(const Pty& fresh) {
        form->ConnectButClick();
        EXPECT_EQ(view.Status(0), "Disconnected");
        EXPECT_FALSE(port.IsPortOpen());
        setenv("PILOTRIX_COM1", fresh.path.c_str(), 1);
        form->ConnectButClick();
        EXPECT_EQ(view.Status(0), "Connected");
        EXPECT_FALSE(port.Vanished());
        form->TxMemoKeyPress('v');
        std::string heard;
        RunUntil([&] { return heard.find('v') != std::string::npos; }, 2000, [&] { heard += fresh.ReadNow(); });
        EXPECT_NE(heard.find('v'), std::string::npos);
    }

    QtEventLoop loop;
    sim::SimMainView view{loop};
    sim::SimFileDialog filebox;
    sim::SimDesktop desktop{loop};
    PosixSerialPort port{loop};
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
};

std::string ProgramFile(int lines) {
    std::string path = ::testing::TempDir() + "pilotrix_live_" + std::to_string(::getpid()) + ".mhx";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << testfiles::SRecordLines(lines);
    return path;
}

TEST(LineLostEvent, RaisedOnceFromTheLoopNeverInsideASend) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    setenv("PILOTRIX_COM1", pty.path.c_str(), 1);
    QtEventLoop loop;
    PosixSerialPort port(loop);
    port.SetOnDiagnostic([](const std::string&) {});
    int lost = 0;
    bool sending = false;
    port.SetOnLineLost([&](SerialPort&) {
        EXPECT_FALSE(sending);
        ++lost;
    });
    ASSERT_TRUE(port.OpenPort());
    pty.Close();
    sending = true;
    // A send finds the loss before any read does, or fails quietly after it.
    EXPECT_LE(port.SendBytes("x", 1), 0);
    EXPECT_LE(port.SendBytes("y", 1), 0);
    sending = false;
    auto stop = loop.createTimer([] {});
    stop->start(10);
    const auto start = Clock::now();
    while (ElapsedMs(start) < 300) loop.waitAndProcess();
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(port.Vanished());

    // Closed before the event is dispatched: nothing is told.
    Pty second;
    setenv("PILOTRIX_COM1", second.path.c_str(), 1);
    port.ClosePort();
    ASSERT_TRUE(port.OpenPort());
    second.Close();
    EXPECT_LE(port.SendBytes("z", 1), 0);
    port.ClosePort();
    const auto again = Clock::now();
    while (ElapsedMs(again) < 100) loop.waitAndProcess();
    EXPECT_EQ(lost, 1);
    unsetenv("PILOTRIX_COM1");
}

// The port as the program sees it, timing the DTR requests (a pty has no
// modem lines to measure). The kit answers DTR on with a byte.
class DtrTimedPort final : public ForwardingPort {
public:
    DtrTimedPort(PosixSerialPort& in, int kitEnd) : ForwardingPort(in), kitEnd_(kitEnd) {}
    std::vector<Clock::time_point> dtrOn, dtrOff, received;

protected:
    void Received(BytesView) override { received.push_back(Clock::now()); }
    void Dtr(bool on) override {
        (on ? dtrOn : dtrOff).push_back(Clock::now());
        if (on) (void)!::write(kitEnd_, "r", 1);
    }

private:
    int kitEnd_;
};

TEST(ResetPulse, LastsAtLeast10msWhileEventsAreHandled) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    setenv("PILOTRIX_COM1", pty.path.c_str(), 1);
    QtEventLoop loop;
    sim::SimMainView view{loop};
    sim::SimFileDialog filebox;
    sim::SimDesktop desktop{loop};
    PosixSerialPort real{loop};
    DtrTimedPort port(real, pty.master);
    TMainForm form(Platform{loop, view, filebox, desktop, port}, {});
    for (int round = 0; round < 3; ++round) {
        form.ConnectButClick();  // connect, with its pulse
        ASSERT_EQ(view.Status(0), "Connected");
        form.ConnectButClick();
    }
    unsetenv("PILOTRIX_COM1");
    ASSERT_EQ(port.dtrOn.size(), 3u);
    ASSERT_EQ(port.dtrOff.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const double widthMs = std::chrono::duration<double, std::milli>(port.dtrOff[i] - port.dtrOn[i]).count();
        RecordProperty("pulse_ms_" + std::to_string(i), std::to_string(widthMs));
        EXPECT_GE(widthMs, 10.0);
        EXPECT_LT(widthMs, 2000.0);  // a pulse, not a hang
    }
    // The kit's byte, written as DTR went on, was handled inside the pulse.
    ASSERT_FALSE(port.received.empty());
    EXPECT_GT(port.received.front(), port.dtrOn.front());
    EXPECT_LT(port.received.front(), port.dtrOff.front());
}

TEST(LiveFaults, DeviceVanishesDuringADownload) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    LiveForm f(pty, {"1"});
    ASSERT_EQ(f.view.Status(0), "Ready");
    // The kit: accepts the command, acknowledges 20 lines, then is gone.
    std::string heard;
    int crs = -1;
    auto kit = [&] {
        if (pty.master < 0) return;
        std::string got = pty.ReadNow();
        heard += got;
        if (heard.find("HEXDWL\r") == std::string::npos) return;
        for (char c : got) {
            if (c != '\r') continue;
            if (++crs == 0) pty.Write("HEXDWL");
            else if (crs < 20) pty.Write("\x06");
            else pty.Close();
        }
    };
    f.Load(ProgramFile(500));
    ASSERT_TRUE(f.RunUntil([&] { return f.view.Status(0) == kLost; }, 5000, kit)) << f.view.Status(0);
    EXPECT_EQ(f.form->State().DownloadState, DownloadPhase::Idle);
    EXPECT_FALSE(f.form->State().DownloadFile.IsOpen());
    EXPECT_FALSE(f.view.gauge.visible);
    EXPECT_TRUE(f.port.Vanished());

    // Quiet afterwards: no busy loop, no time-out hiding the reason.
    const double cpu0 = CpuMs();
    f.RunFor(1500);
    EXPECT_LT(CpuMs() - cpu0, 300.0);
    EXPECT_EQ(f.view.Status(0), kLost);
    EXPECT_EQ(f.Count(kLost), 1);
    EXPECT_EQ(f.Count("No response from Starterkit ... !"), 0);

    Pty back;
    f.ReconnectTo(back);
}

// An adapter pulled and plugged in again comes back at its /dev/serial/by-id
// link, pointing to a new device; udev removes that folder with its last
// link and makes it again. The port reopens it by itself, spending nothing
// while it waits, and data flows both ways again. Disconnect ends the wait.
TEST(LiveFaults, DeviceBackAtItsLinkIsReopenedByItself) {
    enum class Then { Back, BackWithFolderRemade, Disconnected };
    for (Then then : {Then::Back, Then::BackWithFolderRemade, Then::Disconnected}) {
        SCOPED_TRACE(static_cast<int>(then));
        const std::string root = ::testing::TempDir() + "pilotrix_byid_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(static_cast<int>(then));
        const std::string dir = root + "/serial/by-id", link = dir + "/usb-Velmora_Kit_0001-if00-port0";
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        auto first = std::make_unique<Pty>();
        ASSERT_EQ(::symlink(first->path.c_str(), link.c_str()), 0);
        LiveForm f(link, {"1"});
        ASSERT_EQ(f.view.Status(0), "Ready");

        first->Close();
        ASSERT_TRUE(f.RunUntil([&] { return f.view.Status(0) == kLost; }, 2000)) << f.view.Status(0);
        ::unlink(link.c_str());
        if (then == Then::BackWithFolderRemade) {
            ASSERT_EQ(std::system(("rm -rf '" + root + "/serial'").c_str()), 0);
        }
        ASSERT_TRUE(f.port.AwaitingDevice());
        EXPECT_EQ(f.port.AwaitedPath(), link);

        // Waiting costs nothing: no timer, no polling, only the watch.
        bool done = false;
        auto stop = f.loop.createTimer([&] { done = true; });
        const double cpu0 = CpuMs();
        stop->start(1500);
        while (!done) f.loop.waitAndProcess();
        const double waitingCpu = CpuMs() - cpu0;
        EXPECT_LT(waitingCpu, 30.0);
        std::printf("CPU while waiting 1.5 s for the device: %.1f ms\n", waitingCpu);

        if (then == Then::Disconnected) {
            f.form->ConnectButClick();
            EXPECT_EQ(f.view.Status(0), "Disconnected");
            EXPECT_FALSE(f.port.IsPortOpen());
        }
        Pty second;
        ASSERT_GE(second.master, 0);
        if (then == Then::BackWithFolderRemade) {
            ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        }
        ASSERT_EQ(::symlink(second.path.c_str(), link.c_str()), 0);
        if (then == Then::Disconnected) {
            f.RunFor(500);
            EXPECT_EQ(f.Count("Reconnected"), 0);
            EXPECT_FALSE(f.port.IsPortOpen());
        } else {
            ASSERT_TRUE(f.RunUntil([&] { return f.view.Status(0) == "Reconnected"; }, 3000)) << f.view.Status(0);
            EXPECT_EQ(f.Count(kLost), 1);
            EXPECT_FALSE(f.port.AwaitingDevice());
            f.form->TxMemoKeyPress('v');
            std::string heard;
            EXPECT_TRUE(f.RunUntil([&] { return heard.find('v') != std::string::npos; }, 2000,
                                   [&] { heard += second.ReadNow(); }));
            second.Write("back again\r");
            EXPECT_TRUE(f.RunUntil(
                [&] {
                    for (auto& l : f.view.rx.lines)
                        if (l == "back again") return true;
                    return false;
                },
                2000));
        }
        EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
}

TEST(LiveFaults, DeviceVanishesDuringAPacedChatSend) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    LiveForm f(pty, {"1", "-SK8"});
    ASSERT_TRUE(f.form->State().TxDelay);
    f.form->CModeClick();
    f.view.tx.text = std::string(200, 'q');  // 200 paced bytes: about a second
    std::string heard;
    auto closer = f.loop.createTimer([&] {
        heard += pty.ReadNow();
        pty.Close();
    });
    closer->start(250);
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    f.form->TxMemoKeyPress('\r');
    closer->stop();
    EXPECT_LT(ElapsedMs(t0), 5000);
    EXPECT_LT(CpuMs() - cpu0, 0.5 * ElapsedMs(t0) + 100);
    EXPECT_GT(heard.size(), 0u);
    EXPECT_LT(heard.size(), 200u);
    EXPECT_EQ(heard, std::string(heard.size(), 'q'));
    EXPECT_TRUE(f.view.tx.text.empty());
    f.RunFor(100);
    EXPECT_EQ(f.view.Status(0), kLost);
    EXPECT_EQ(f.Count(kLost), 1);

    f.form->CModeClick();  // key by key again
    Pty back;
    f.ReconnectTo(back);
}

// Random bytes as fast as the line takes them while the user types, clears
// the view and starts a download. PILOTRIX_FLOOD_SECONDS makes it longer.
TEST(LiveFaults, FloodingKitWhileTypingAndDownloading) {
    int seconds = 3;
    if (const char* s = std::getenv("PILOTRIX_FLOOD_SECONDS")) seconds = std::max(1, std::atoi(s));
    Pty pty;
    ASSERT_GE(pty.master, 0);
    LiveForm f(pty, {"1"});
    const std::string file = ProgramFile(20);

    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    std::string fromProgram;  // the thread's until it is joined
    std::thread kit([&] {
        std::mt19937 rng(12345);
        std::string block(4096, '\0');
        char buf[4096];
        while (!stop) {
            for (auto& c : block) c = static_cast<char>(rng());
            const ssize_t n = ::write(pty.master, block.data(), block.size());
            if (n > 0) flooded += n;
            ssize_t r;
            while ((r = ::read(pty.master, buf, sizeof buf)) > 0) fromProgram.append(buf, static_cast<size_t>(r));
            pollfd p{pty.master, POLLOUT, 0};
            ::poll(&p, 1, 5);
        }
    });

    std::mt19937 keys(7);
    long maxGap = 0, ticks = 0;
    auto last = Clock::now();
    std::string problems;
    auto check = [&] {
        ++ticks;
        maxGap = std::max(maxGap, ElapsedMs(last));
        last = Clock::now();
        const AppState& st = f.form->State();
        if (st.RxLineCount > 500) problems += "count " + std::to_string(st.RxLineCount) + "; ";
        if (static_cast<int>(st.DownloadState) > 2) problems += "state; ";
        const Bytes l = f.view.rx.Last();
        if (!(l.empty() || l == " " || l.back() == '\x85')) problems += "last line; ";
    };
    const auto start = Clock::now();
    bool loaded = false, cleared = false;
    while (ElapsedMs(start) < seconds * 1000) {
        f.RunFor(50, check);
        const char k = static_cast<char>('a' + keys() % 26);
        f.form->Guard([&] { f.form->TxMemoKeyPress(k); });
        if (!loaded && ElapsedMs(start) > seconds * 300) {
            loaded = true;
            f.Load(file);
        }
        if (!cleared && ElapsedMs(start) > seconds * 600) {
            cleared = true;
            f.form->ClrInMemoClick();
        }
    }
    stop = true;
    kit.join();
    // Whatever the download made of the noise, it has ended by now.
    f.RunFor(2500, check);
    RecordProperty("flooded_bytes", std::to_string(flooded.load()));
    RecordProperty("longest_dispatch_gap_ms", std::to_string(maxGap));
    EXPECT_TRUE(problems.empty()) << problems;
    EXPECT_GT(flooded.load(), 100000);
    EXPECT_EQ(f.form->State().DownloadState, DownloadPhase::Idle);
    EXPECT_FALSE(f.form->State().DownloadFile.IsOpen());
    EXPECT_NE(fromProgram.find("HEXDWL\r"), std::string::npos);
    EXPECT_LT(maxGap, 3000) << ticks << " ticks";  // a freeze, not a speed check
    EXPECT_TRUE(f.desktop.boxes.empty());

    // The line is quiet again and the terminal works.
    pty.ReadNow();
    f.form->TxMemoKeyPress('v');
    f.form->TxMemoKeyPress('\r');
    std::string heard;
    f.RunUntil([&] { return heard.find("v\r") != std::string::npos; }, 2000, [&] { heard += pty.ReadNow(); });
    EXPECT_EQ(heard, "v\r");
    pty.Write("hello\r");
    ASSERT_TRUE(f.RunUntil(
        [&] { return f.view.rx.lines.size() >= 2 && f.view.rx.lines[f.view.rx.lines.size() - 2].ends_with("hello"); },
        2000));
}

// A kit whose answer to the command word comes a byte at a time, as from a
// line at 9600 baud or a USB adapter passing bytes on singly; it then
// acknowledges every line. On a loaded machine the kit's thread may wake
// late and leave a real pause of a quiet time (6 ms) in its answer, which
// is rightly judged wrong: such a try is measured and repeated.
class ByteAtATimeKit : public ::testing::TestWithParam<int> {};

TEST_P(ByteAtATimeKit, DownloadIsAccepted) {
    const int gapMs = GetParam();
    Pty pty;
    ASSERT_GE(pty.master, 0);
    LiveForm f(pty, {"1"});
    ASSERT_EQ(f.view.Status(0), "Ready");
    LineSettings line = f.port.Settings();
    line.speed = ComPortSpeed::br9600;
    f.port.SetSettings(line);
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<double> longestGapMs{0};  // of the last answer
    std::thread kit([&, master = pty.master] {
        std::string heard;
        bool download = false;
        char buf[512];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c == '\x1b') {
                    download = false;
                    heard.clear();
                } else if (c != '\r') {
                    heard += c;
                } else if (download) {
                    (void)!::write(master, "\x06", 1);
                } else if (heard.ends_with("HEXDWL")) {
                    download = true;
                    // Absolute times: a late wake-up sends what is due at once.
                    const auto t0 = Clock::now();
                    auto last = t0;
                    double longest = 0;
                    for (int k = 0; k < 6; ++k) {
                        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(gapMs * k));
                        (void)!::write(master, &"HEXDWL"[k], 1);
                        const auto now = Clock::now();
                        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                        last = now;
                    }
                    longestGapMs = longest;
                    ++answers;
                }
            }
        }
    });
    const std::string file = ProgramFile(5);
    int accepted = 0, inTime = 0;
    std::string tries;
    // Until a try whose gaps the kit kept: a late kit may be accepted too
    // (its pause under the quiet time), which tells nothing.
    for (int attempt = 0; attempt < 5 && inTime == 0; ++attempt) {
        const int before = answers;
        f.Load(file);
        ASSERT_EQ(f.form->State().DownloadState, DownloadPhase::AwaitingEcho);  // waiting for the answer
        ASSERT_TRUE(f.RunUntil([&] { return f.form->State().DownloadState == DownloadPhase::Idle; }, 5000))
            << f.view.Status(0);
        f.RunFor(30);
        ASSERT_EQ(answers.load(), before + 1);
        const double longest = longestGapMs;
        const bool ok = f.Count("HEXDWL accepted") > accepted;
        tries += std::to_string(longest) + " ms " + (ok ? "accepted; " : "refused; ");
        if (longest < 5.5) {
            ++inTime;
            EXPECT_TRUE(ok) << "bytes at most " << longest << " ms apart were refused";
        }
        accepted += ok;
    }
    stop = true;
    kit.join();
    RecordProperty("tries", tries);
    EXPECT_GE(inTime, 1) << "the kit never kept its gaps: " << tries;
    EXPECT_GE(accepted, 1) << tries;
    EXPECT_EQ(f.Count("Download completed."), accepted);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ByteAtATimeKit, ::testing::Values(1, 3),
                         [](const auto& test) { return "every_" + std::to_string(test.param) + "_ms"; });

}  // namespace
}  // namespace pilotrix
