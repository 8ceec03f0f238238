// The whole program in this process (real windows offscreen, termios port)
// against a kit on a pseudo-terminal that floods while the capture's rename
// dialog stays open: what is held stays bounded, the window answers once
// the dialog is gone, and the log gets every byte in order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "core/line_monitor.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/desktop_as_program.h"
#include "tests/ui/scripted_kit.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"

using namespace pilotrix;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its quarantine keeps freed memory: RSS says nothing
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// As ui/app.cpp assembles it: the port watched by the line monitor.
struct Program {
    Program(const std::string& device, const std::string& dir) : desktop(qtDesktop, dir + "/pilotrix") {
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        form = std::make_unique<TMainForm>(Platform{loop, win, filebox, desktop, *port}, std::vector<Bytes>{"1"});
        win.Bind(*form);
        win.show();
        dialogs = StartProgram(*form, {});
    }
    ~Program() { unsetenv("PILOTRIX_COM1"); }

    QtEventLoop loop;
    ui::MainWindow win;
    ui::QtDesktop qtDesktop{&win};
    DesktopAsProgram desktop;
    ui::QtFileDialog filebox{&win};
    PosixSerialPort real{loop};
    LineMonitor monitor{loop};
    std::unique_ptr<SerialPort> port = MonitoredPort(real, monitor);
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
};

long StatusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// The flood: numbered lines of 100 bytes with CR LF, each different.
constexpr std::size_t kLineBytes = 100;
std::string FloodLines(std::size_t first, std::size_t count) {
    std::string out;
    out.reserve(count * kLineBytes);
    char number[32];
    for (std::size_t n = first; n < first + count; ++n) {
        std::snprintf(number, sizeof number, "%09zu ", n);
        out += number;
        for (std::size_t k = 0; k < kLineBytes - 12; ++k) out += static_cast<char>('a' + (n + k) % 26);
        out += "\r\n";
    }
    return out;
}

bool EndsWith(const std::string& path, const std::string& end) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = f.tellg();
    if (!f || size < static_cast<std::streamoff>(end.size())) return false;
    f.seekg(size - static_cast<std::streamoff>(end.size()));
    std::string got(end.size(), '\0');
    f.read(got.data(), static_cast<std::streamsize>(got.size()));
    return got == end;
}

TEST(Flood, RenameDialogOpenWhileAFastKitFloods) {
    constexpr std::size_t kHoldLimit = 64u << 20;
    // Three times the hold: a hold without bound would show in the memory.
    constexpr std::size_t kLines = 3 * kHoldLimit / kLineBytes, kBlock = 4096;
    constexpr int kDialogMs = 30000;

    char tmpl[] = "/tmp/pilotrix-flood-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string log = dir + "/log.txt";
    ScriptedKit kit([](char) { return std::string(); });
    ASSERT_TRUE(kit.Ready());
    auto p = std::make_unique<Program>(kit.device, dir);
    ASSERT_TRUE(p->port->IsPortOpen());
    AppState& st = p->form->State();
    ASSERT_TRUE(st.LogFile.Rewrite(log));
    st.Logging = true;
    st.TerminalOutput = true;
    st.UploadMode = CaptureMode::AutoOnceIdle;
    st.StartSequence = "<<CAP";
    st.StopSequence = "CAP>>";
    // Up before the baseline is taken: start-up done, the window shown and
    // what that posted handled.
    ASSERT_EQ(p->win.Status(0), "Ready");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p->win));
    QCoreApplication::processEvents();

    const long baseKb = StatusKb("VmRSS:");
    long maxKb = baseKb;
    bool heldSeen = false, cancelled = false;
    QElapsedTimer clock, dialogOpen;
    clock.start();
    // Once the dialog is gone: how long a zero-delay post waits, and how
    // late this 20 ms tick comes.
    constexpr int kTickMs = 20;
    double worstPostMs = 0, worstTickMs = 0;
    qint64 lastTick = -1;
    int probes = 0;
    auto probe = [&] {
        const qint64 at = clock.nsecsElapsed();
        QTimer::singleShot(0, [&, at] {
            worstPostMs = std::max(worstPostMs, (clock.nsecsElapsed() - at) / 1e6);
            ++probes;
        });
    };
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        maxKb = std::max(maxKb, StatusKb("VmRSS:"));
        if (p->port->ReceiveHeld()) heldSeen = true;
        const qint64 now = clock.nsecsElapsed();
        if (cancelled) {
            worstTickMs = std::max(worstTickMs, (now - lastTick) / 1e6 - kTickMs);
            probe();
        }
        lastTick = now;
        QFileDialog* d = p->filebox.Running();
        if (!d) return;
        if (!dialogOpen.isValid()) dialogOpen.start();
        if (dialogOpen.elapsed() >= kDialogMs) {
            cancelled = true;
            probe();
            d->reject();
        }
    });
    sampler.start(kTickMs);

    ::testing::internal::CaptureStderr();
    std::atomic<bool> stop{false}, written{false};
    std::thread writer([&] {
        if (!kit.SendAll("<<CAP\r\ncaptured\r\nCAP>>\r\n", stop)) return;
        for (std::size_t n = 0; n < kLines; n += kBlock)
            if (!kit.SendAll(FloodLines(n, std::min(kBlock, kLines - n)), stop)) return;
        written = true;
    });
    const std::string lastLine = FloodLines(kLines - 1, 1);
    while (clock.elapsed() < kDialogMs + 150000) {
        QTest::qWait(50);
        if (cancelled && written && EndsWith(log, lastLine)) break;
    }
    stop = true;
    writer.join();
    sampler.stop();
    const long hwmKb = StatusKb("VmHWM:");
    const std::string err = ::testing::internal::GetCapturedStderr();
    p->form->CloseLogFileClick();
    const qint64 totalMs = clock.elapsed();
    p.reset();

    ASSERT_TRUE(dialogOpen.isValid()) << "the rename dialog never opened";
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(written) << "the flood did not get through within " << totalMs << " ms";
    EXPECT_TRUE(heldSeen) << "the port was never held";
    EXPECT_NE(err.find("pilotrix: receive fell behind"), std::string::npos) << err;
    RecordProperty("rss_growth_mb", static_cast<int>((maxKb - baseKb) / 1024));
    const double worstMs = std::max(worstPostMs, worstTickMs);
    RecordProperty("answer_after_cancel_ms", static_cast<int>(worstMs));
    std::printf("RSS %ld MB at start, at most %ld MB (VmHWM %ld MB); after the cancel a zero-delay post waited at "
                "most %.1f ms, a 20 ms tick came at most %.1f ms late (%d probes); %.1f s in all\n",
                baseKb / 1024, maxKb / 1024, hwmKb / 1024, worstPostMs, worstTickMs, probes, totalMs / 1e3);
    if (!kSanitized) {
        // The hold, the line monitor's ring, and room for the rest.
        EXPECT_LT(maxKb - baseKb, static_cast<long>((kHoldLimit + (16u << 20) + (48u << 20)) / 1024));
    }
    EXPECT_GT(probes, 10);
    // A bound against freezing, with room for a loaded machine: worked off
    // in one go, the held 64 MB would stop the window for seconds. (Alone
    // on the machine the post waits some 20 ms here.)
    EXPECT_LT(worstMs, kSanitized ? 600.0 : 300.0);

    // Everything the kit sent after the capture, in order, byte for byte.
    std::ifstream in(log, std::ios::binary);
    std::string captured(std::strlen("<<CAP\r\ncaptured\r\nCAP>>\r\n"), '\0');
    in.read(captured.data(), static_cast<std::streamsize>(captured.size()));
    EXPECT_EQ(captured, "<<CAP\r\ncaptured\r\nCAP>>\r\n");
    std::string got(kBlock * kLineBytes, '\0');
    for (std::size_t n = 0; n < kLines; n += kBlock) {
        const std::string want = FloodLines(n, std::min(kBlock, kLines - n));
        got.resize(want.size());
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        got.resize(static_cast<std::size_t>(in.gcount()));
        ASSERT_TRUE(got == want) << "the log differs from the flood within lines " << n << " to " << n + kBlock;
    }
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
