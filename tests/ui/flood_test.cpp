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
#include <iterator>
#include <memory>
#include <thread>

#include "core/line_monitor.h"
#include "core/trace.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/desktop_as_program.h"
#include "tests/ui/modal_guard.h"
#include "tests/ui/scripted_kit.h"
#include "ui/app.h"
#include "ui/line_monitor_window.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "tests/sanitized.h"

using namespace pilotrix;

namespace {


// As ui/app.cpp assembles it: the port watched by the line monitor, its
// window attached (closed), and with a trace file the trace outside it.
struct Program {
    Program(const std::string& device, const std::string& dir, const std::string& tracePath = {})
        : desktop(qtDesktop, dir + "/pilotrix") {
        if (!tracePath.empty()) {
            trace = std::make_unique<Trace>(std::fopen(tracePath.c_str(), "wb"), loop);
            traced = TracedPort(*monitored, *trace);
            tracedSteps = TracedSteps(*steps, *trace);
        }
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        form = std::make_unique<TMainForm>(
            Platform{loop, win, filebox, desktop, traced ? *traced : *monitored, tracedSteps ? *tracedSteps : *steps},
            std::vector<Bytes>{"1"});
        win.Bind(*form);
        win.AttachLineMonitor(&monitorWin);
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
    std::unique_ptr<SerialPort> monitored = MonitoredPort(real, monitor);
    std::unique_ptr<StepNotes> steps = MonitoredSteps(NoStepNotes(), monitor);
    std::unique_ptr<Trace> trace;
    std::unique_ptr<SerialPort> traced;
    std::unique_ptr<StepNotes> tracedSteps;
    ui::QtFileDialog saveBox{nullptr, ui::QtFileDialog::Mode::SaveText};
    ui::LineMonitorWindow monitorWin{monitor, saveBox};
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
    ui::ModalWatchdog::AllowOpenFor(kDialogMs + 30000);

    char tmpl[] = "/tmp/pilotrix-Flut-ü-XXXXXX";  // a user's folder names are not ASCII
    const std::string dir = ::mkdtemp(tmpl);
    const std::string log = dir + "/log.txt";
    ScriptedKit kit([](char) { return std::string(); });
    ASSERT_TRUE(kit.Ready());
    auto p = std::make_unique<Program>(kit.device, dir);
    ASSERT_TRUE(p->monitored->IsPortOpen());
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
    QObject::connect(&sampler, &QTimer::timeout, ui::Guarded([&] {
        maxKb = std::max(maxKb, StatusKb("VmRSS:"));
        if (p->monitored->ReceiveHeld()) heldSeen = true;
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
    }));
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
    std::printf(
        "RSS %ld MB at start, at most %ld MB (VmHWM %ld MB); after the cancel a zero-delay post waited at "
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

// The flood of a field report: 120,000 lines of 12 bytes with the line
// monitor's window open, the trace on and keys typed all the while, the
// program assembled as ui/app.cpp does it. Once it lost most of the trace
// and the monitor skipped rows; so, run after run: the log, the trace's RX
// bytes, the recorder's and the window's RX rows are each exactly what the
// kit sent, in order, and the TX rows exactly the keys typed.
std::string SmallLines(std::size_t first, std::size_t count) {
    std::string out;
    char line[32];
    for (std::size_t n = first; n < first + count; ++n) {
        std::snprintf(line, sizeof line, "%010zu\r\n", n);  // 12 bytes
        out += line;
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The bytes of the trace's records of one kind, in order.
std::string TraceBytes(const std::string& path, const char* ev) {
    std::ifstream f(path, std::ios::binary);
    const std::string tag = std::string("\"ev\":\"") + ev + "\",\"hex\":\"";
    std::string out;
    for (std::string line; std::getline(f, line);) {
        const auto at = line.find(tag);
        if (at == std::string::npos) continue;
        for (std::size_t i = at + tag.size(); i + 1 < line.size() && line[i] != '"'; i += 2)
            out += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST(Flood, MonitorOpenTraceAndKeysLoseNothing) {
    constexpr std::size_t kLines = 120000;
    constexpr int kRuns = 10;
    const std::string sent = SmallLines(0, kLines);
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        // Half the runs write the lines in big blocks, half one line a write
        // (many small chunks, as a kit printing line by line).
        const std::size_t block = run % 2 ? 1 : 2000;
        char tmpl[] = "/tmp/pilotrix-Flut-ü-XXXXXX";  // a user's folder names are not ASCII
        const std::string dir = ::mkdtemp(tmpl);
        const std::string log = dir + "/log.txt", tracePath = dir + "/trace.jsonl";
        ScriptedKit kit([](char) { return std::string(); });
        ASSERT_TRUE(kit.Ready());
        auto p = std::make_unique<Program>(kit.device, dir, tracePath);
        ASSERT_TRUE(p->real.IsPortOpen());
        AppState& st = p->form->State();
        ASSERT_TRUE(st.LogFile.Rewrite(log));
        st.Logging = true;
        st.TerminalOutput = true;
        p->monitorWin.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p->monitorWin));
        const std::uint64_t firstRow = p->monitor.NextSeq();  // after the open's rows

        std::atomic<bool> stop{false}, written{false};
        std::thread writer([&] {
            for (std::size_t n = 0; n < kLines; n += block)
                if (!kit.SendAll(sent.substr(n * 12, std::min(block, kLines - n) * 12), stop)) return;
            written = true;
        });
        // Keys typed into the transmit view while the flood runs.
        QWidget* tx = p->win.Widget(Ctl::TxMemo);
        std::string typed;
        QElapsedTimer clock;
        clock.start();
        const std::string lastLine = SmallLines(kLines - 1, 1);
        while (clock.elapsed() < 120000) {
            const char key = static_cast<char>('a' + typed.size() % 26);
            tx->setFocus();
            QTest::keyClick(tx, key);
            typed += key;
            QTest::qWait(15);
            if (written && EndsWith(log, lastLine)) break;
        }
        stop = true;
        writer.join();
        ASSERT_TRUE(written) << "the flood did not get through in " << clock.elapsed() << " ms";
        // What the kit read of the keys arrives a moment later.
        for (int i = 0; i < 100 && kit.Received().size() < typed.size(); ++i) QTest::qWait(10);
        p->monitorWin.Pull();
        p->form->CloseLogFileClick();
        std::fflush(nullptr);

        EXPECT_TRUE(ReadFile(log) == sent) << "the log differs from the flood";
        EXPECT_TRUE(TraceBytes(tracePath, "rx") == sent) << "the trace's RX bytes differ from the flood";
        EXPECT_EQ(TraceBytes(tracePath, "tx"), typed);
        EXPECT_EQ(kit.Received(), typed);
        std::vector<LineMonitor::Row> rows;
        p->monitor.CopySince(firstRow, rows);
        ASSERT_EQ(rows.empty() ? 0 : rows.front().seq, firstRow) << "the recorder dropped rows";
        std::string rx, txRows;
        std::size_t rxRows = 0;
        for (const auto& r : rows) {
            if (r.kind == LineMonitor::Kind::Rx) {
                rx += r.data;
                ++rxRows;
            } else if (r.kind == LineMonitor::Kind::Tx) {
                txRows += r.data;
            }
        }
        EXPECT_TRUE(rx == sent) << "the recorder's RX rows differ from the flood (" << rx.size() << " of "
                                << sent.size() << " bytes)";
        EXPECT_EQ(txRows, typed);
        // The window has every row from the open on, none skipped.
        ui::MonitorRowsModel* m = p->monitorWin.Rows();
        std::string shown;
        std::uint64_t seq = m->rowCount() > 0 ? m->RowAt(0).seq : 0;
        bool gap = false;
        for (int i = 0; i < m->rowCount(); ++i) {
            gap = gap || m->RowAt(i).seq != seq + static_cast<std::uint64_t>(i);
            if (m->RowAt(i).kind == LineMonitor::Kind::Rx) shown += m->RowAt(i).data;
        }
        EXPECT_FALSE(gap) << "the window skipped rows";
        EXPECT_TRUE(shown == sent) << "the window's RX rows differ from the flood (" << shown.size() << " bytes)";
        std::printf("run %d: %zu bytes in %zu RX rows, %zu keys, %.1f s\n", run + 1, sent.size(), rxRows, typed.size(),
                    clock.elapsed() / 1e3);
        p.reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}

}  // namespace

// A kit printing one endless line without CR, with the log open and with
// it closed: the whole program's resident peak stays within 64 MB above
// what it held idle, whatever the line's length (the view shows the line's
// tail, the log has it whole), and the line ends whole at its CR LF.
TEST(Flood, EndlessLineCostsABoundedPeak) {
    constexpr std::size_t kLine = 100u << 20, kBlock = 1u << 20;
    constexpr long kBoundKb = 64 << 10;
    std::string block(kBlock, '\0');
    for (std::size_t k = 0; k < kBlock; ++k) block[k] = "0123456789ABCDEF"[(k * 7 + k / 13) % 16];
    ui::KeepLargeBlocksMapped();  // as the program starts
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "log open" : "log closed");
        char tmpl[] = "/tmp/pilotrix-Flut-ü-XXXXXX";  // a user's folder names are not ASCII
        const std::string dir = ::mkdtemp(tmpl);
        const std::string log = dir + "/log.txt";
        ScriptedKit kit([](char) { return std::string(); });
        ASSERT_TRUE(kit.Ready());
        auto p = std::make_unique<Program>(kit.device, dir);
        ASSERT_TRUE(p->monitored->IsPortOpen());
        AppState& st = p->form->State();
        if (logging) {
            ASSERT_TRUE(st.LogFile.Rewrite(log));
            st.Logging = true;
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p->win));
        QTest::qWait(200);
        // The peak from here on: an earlier case's peak is not this one's.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long idleKb = StatusKb("VmRSS:");
        const int linesBefore = st.RxLineCount;

        std::atomic<bool> stop{false}, written{false};
        std::thread writer([&] {
            for (std::size_t n = 0; n < kLine; n += kBlock)
                if (!kit.SendAll(block, stop)) return;
            written = kit.SendAll("\r\n", stop);
        });
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 100000 && !(written && st.RxLineCount > linesBefore && st.PartialLine.empty()))
            QTest::qWait(20);
        stop = true;
        writer.join();
        const long peakKb = StatusKb("VmHWM:");
        ASSERT_TRUE(written) << "the line did not get through within " << clock.elapsed() << " ms";
        EXPECT_TRUE(st.PartialLine.empty());
        std::printf("%s: idle %ld MB, peak %ld MB\n", logging ? "log open" : "log closed", idleKb / 1024,
                    peakKb / 1024);
        if (!kSanitized) {
            EXPECT_LE(peakKb - idleKb, kBoundKb);
        }
        if (logging) {
            p->form->CloseLogFileClick();
            std::ifstream in(log, std::ios::binary | std::ios::ate);
            EXPECT_EQ(static_cast<std::size_t>(in.tellg()), kLine + 2);
        }
        p.reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
}
