// The kit behind a network port, as a lab exports it: the kit simulator's
// pseudo-terminal behind the real ser2net on 127.0.0.1, the program run as
// a command and as a window.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "platform/qt/qt_event_loop.h"
#include "program/program.h"
#include "serial/chosen_port.h"
#include "tests/serial/ser2net_process.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "tests/ui/modal_guard.h"
#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"
#include "tests/ui/s_records.h"

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

using srecords::Records;
using srecords::S2;

// Splits at CR, so the LF of a CR LF pair arrives at the front of the next piece and is dropped
// there: "A\r\nB\r\n" gives "A" and "B", and the final lone "\n" becomes empty and is skipped. A
// file with bare LF ends would come back as one piece.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(f, line, '\r')) {
        if (!line.empty() && line.front() == '\n') line.erase(0, 1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Asks every 5 ms and once more after the deadline, so a condition that came true during the last
// sleep still counts, and ms = 0 still asks once.
template <class Pred>
bool Within(int ms, Pred holds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        ::usleep(5000);
    }
    return holds();
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The kit is declared before the server because the server is started on the kit's link;
// destruction then runs the other way, server first. The server stays null when the kit did not
// come up, which is why Ready() tests the pointer before using it.
struct Lab {
    KitProcess kit;
    std::unique_ptr<Ser2netProcess> server;
    Lab() {
        if (kit.Ready()) server = std::make_unique<Ser2netProcess>(kit.link);
    }
    bool Ready() const { return kit.Ready() && server && server->Ready(); }
};

struct Kind {
    const char* name;
    bool rfc2217;
};

class RemoteKit : public ::testing::TestWithParam<Kind> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no case starts a Lab without
    // ser2net.
    void SetUp() override { ASSERT_TRUE(Ser2netProcess::Installed()) << "ser2net is needed: ./build.sh deps"; }
    std::string Url(const Lab& lab) const {
        return GetParam().rfc2217 ? lab.server->Rfc2217Url() : lab.server->TcpUrl();
    }
};

// As an IDE runs it: download, run, the kit's CRC after Go, status 0.
TEST_P(RemoteKit, DownloadAndGoEndWithTheKitsCrc) {
    Lab lab;
    ASSERT_TRUE(lab.Ready()) << lab.server->Log();
    const std::string file = Example("blink16.mhx");
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = Url(lab);
    ProcessOutcome r = RunPilotrix({"1", "-SK16", "-I9600", "-R", "-C", file}, env, 30000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0) << r.err;
    // The download as one unbroken string: the file's records, each ended by a bare CR whatever
    // the file uses, then two ESC and the Go command. Searching for it whole also proves that
    // nothing was sent in between.
    std::string expected = "HEXDWL\r";
    for (const std::string& l : FileLines(file)) expected += l + "\r";
    EXPECT_NE(lab.kit.Received().find(expected + "\x1b\x1b\rg\r"), std::string::npos) << lab.kit.Received();
    EXPECT_TRUE(Within(3000, [&] { return lab.kit.Sent().find("CRC32=EEF4E6A3 size=124") != std::string::npos; }))
        << lab.kit.Sent();
    // A raw port says once that it carries no line settings nor DTR.
    EXPECT_EQ(Count(r.err, "line settings and DTR are not carried"), GetParam().rfc2217 ? 0u : 1u) << r.err;
}

// The server killed mid-download: the lost device's status, and the loss
// named once.
TEST_P(RemoteKit, TheServerKilledMidDownloadEndsTheJobWithSix) {
    Lab lab;
    ASSERT_TRUE(lab.Ready());
    const std::string file = lab.kit.dir + "/long.mhx";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts. 3000 records of 46 bytes make about 138 KB, long enough to be
    // interrupted.
    std::ofstream(file, std::ios::binary) << Records(3000);
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = Url(lab);
    PilotrixRun run({"1", "-SK16", "-I9600", "-C", file}, env);
    // Waits for record 40, at 0xFF0000 + 640 = 0xFF0280 and filled with 0x28, to reach the kit.
    // That places the kill after the transfer has begun and with most of the records still to
    // come.
    ASSERT_TRUE(Within(20000, [&] { return lab.kit.Received().find(S2(0xFF0000 + 16 * 40, 40)) != std::string::npos; }));
    lab.server->Kill();
    ProcessOutcome r = run.Wait(20000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 6) << r.err;
    const std::string lost = "pilotrix: COM1 (" + Url(lab) + "): connection lost (";
    EXPECT_EQ(Count(r.err, lost), 1u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemoteKit, ::testing::Values(Kind{"Rfc2217", true}, Kind{"Tcp", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// Failures of the connect, named with the address and the system's words.
TEST(RemoteKitConnect, FailuresEndAJobWithTwoAndSayWhy) {
    // The expected text depends on nothing listening at this port when the program connects. The
    // other case uses the reserved .invalid domain, which never resolves.
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(Ser2netProcess::FreePort());
    const std::string unknown = "tcp://no-such-host.invalid:3001";
    struct {
        std::string url, said;
    } const cases[] = {
        {refused, "pilotrix: COM1 (" + refused + "): cannot connect: Connection refused\n"},
        {unknown, "pilotrix: COM1 (" + unknown + "): cannot connect: Name or service not known\n"},
    };
    for (const auto& c : cases) {
        Env env = NoDisplay();
        env["PILOTRIX_COM1"] = c.url;
        ProcessOutcome r = RunPilotrix({"1", "-SK16", "-C", Example("blink16.mhx")}, env, 20000);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// In the window: the server gone is the lost COM port, and the port is
// reconnected by itself once the server is back.
TEST(RemoteKitWindow, TheServerBackIsReconnected) {
    ASSERT_TRUE(Ser2netProcess::Installed());
    Lab lab;
    ASSERT_TRUE(lab.Ready());
    const std::string trace = lab.kit.dir + "/trace.jsonl";
    PilotrixRun run({"1"}, {{"QT_QPA_PLATFORM", "offscreen"},
                            {"PILOTRIX_TRACE", trace},
                            {"PILOTRIX_COM1", lab.server->Rfc2217Url()}});
    ASSERT_TRUE(WaitForText(trace, "\"text\":\"Ready\"", 30000)) << SlurpFile(trace);
    lab.server->Kill();
    // The loss has to be seen before the server is started again; otherwise the restart could come
    // before the program noticed anything, and there would be no reconnect to test.
    ASSERT_TRUE(WaitForText(trace, "\"text\":\"Error: COM port lost - reconnect\"", 5000)) << SlurpFile(trace);
    lab.server->Start();
    ASSERT_TRUE(lab.server->Ready());
    EXPECT_TRUE(WaitForText(trace, "\"text\":\"Reconnected\"", 8000)) << SlurpFile(trace);
}

// The window's desktop, but the program in a folder of the test's own, so
// that its capture file is no other test's.
class DesktopElsewhere final : public pilotrix::Desktop {
public:
    // The wrapped desktop is kept by reference and must outlive this object; the path is the
    // object's own copy.
    DesktopElsewhere(pilotrix::Desktop& d, std::string programPath) : d_(d), path_(std::move(programPath)) {}
    pilotrix::MsgResult MessageBox(pilotrix::BytesView t, pilotrix::BytesView c, pilotrix::MsgButtons b,
                                   pilotrix::MsgIcon i) override {
        return d_.MessageBox(t, c, b, i);
    }
    void ShowMessageDlg(pilotrix::BytesView t, pilotrix::MsgIcon k) override { d_.ShowMessageDlg(t, k); }
    void ShowMessage(pilotrix::BytesView t) override { d_.ShowMessage(t); }
    void ErrorReport(pilotrix::BytesView t) override { d_.ErrorReport(t); }
    void Beep() override { d_.Beep(); }
    void ErrorLine(pilotrix::BytesView l) override { d_.ErrorLine(l); }
    bool HelpContents(pilotrix::BytesView f) override { return d_.HelpContents(f); }
    void HelpTopic(pilotrix::BytesView f, pilotrix::BytesView t) override { d_.HelpTopic(f, t); }
    // The one answer not passed on to the wrapped desktop. CaptureOfTheKitsDump relies on it to
    // find prxtmp.txt beside this path.
    pilotrix::Bytes ProgramPath() const override { return path_; }
    pilotrix::Bytes DateText() const override { return d_.DateText(); }
    pilotrix::Bytes TimeText() const override { return d_.TimeText(); }

private:
    pilotrix::Desktop& d_;
    std::string path_;
};

// The whole program in this process, COM1 the network port.
struct LiveProgram {
    LiveProgram(const std::string& device, const std::string& programPath, std::vector<pilotrix::Bytes> params)
        : elsewhere(desktop, programPath) {
        // Set before the form is made and StartProgram runs, so the device is in place by the time
        // the program opens COM1.
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        form = std::make_unique<pilotrix::TMainForm>(pilotrix::Platform{loop, win, filebox, elsewhere, port},
                                                     std::move(params));
        win.Bind(*form);
        win.show();
        dialogs = pilotrix::StartProgram(*form, {});
    }
    // This process goes on to run other tests, which must not inherit the device.
    ~LiveProgram() { unsetenv("PILOTRIX_COM1"); }

    // The order of the members matters: the form is handed the loop, window, file box, desktop and
    // port, so they are declared before it and destroyed after it. Likewise `desktop` must precede
    // `elsewhere`, which refers to it.
    pilotrix::QtEventLoop loop;
    pilotrix::ui::MainWindow win;
    pilotrix::ui::QtDesktop desktop{&win};
    DesktopElsewhere elsewhere;
    pilotrix::ui::QtFileDialog filebox{&win};
    pilotrix::ChosenPort port{loop};
    std::unique_ptr<pilotrix::TMainForm> form;
    pilotrix::CreatedDialogs dialogs;
};

// The kit's "d" dump through ser2net, captured by the start and stop texts
// "S0" and "S8", lands in the capture file record for record.
TEST(RemoteKitWindow, CaptureOfTheKitsDump) {
    using namespace pilotrix;
    ASSERT_TRUE(Ser2netProcess::Installed());
    Lab lab;
    ASSERT_TRUE(lab.Ready());
    LiveProgram p(lab.server->Rfc2217Url(), lab.kit.dir + "/pilotrix", {"1"});
    ASSERT_TRUE(p.port.IsPortOpen());
    ASSERT_TRUE(p.port.NetChosen());
    const std::string capture = lab.kit.dir + "/prxtmp.txt";
    AppState& st = p.form->State();
    st.UploadMode = CaptureMode::AutoOnceIdle;
    st.StartSequence = "S0";
    st.StopSequence = "S8";
    // A modal dialog runs its own event loop and would hold up the waits below. The timer keeps
    // firing inside that loop and rejects whatever dialog is active, within about 50 ms.
    QTimer cancelRename;
    QObject::connect(&cancelRename, &QTimer::timeout, ui::Guarded([] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    }));
    cancelRename.start(50);
    st.CurrentFile = Example("blink16.mhx");
    // The example is downloaded first, and the wait for Idle keeps the "d" typed below from
    // falling into the middle of the transfer.
    p.form->FileReloadClick();
    QElapsedTimer t;
    t.start();
    while (st.DownloadState != DownloadPhase::Idle && t.elapsed() < 10000) QTest::qWait(20);
    QWidget* tx = p.win.Widget(Ctl::TxMemo);
    QTest::keyClicks(tx, "d");
    QTest::keyClick(tx, Qt::Key_Return);
    // Waits for all three signs of the end: the mode back at Manual, no upload running, and the
    // final status text. The clock is not restarted, so the 15 s include the time the download
    // took.
    while ((st.UploadMode != CaptureMode::Manual || st.Uploading || p.win.Status(0) != "Upload finished") &&
           t.elapsed() < 15000)
        QTest::qWait(20);
    ASSERT_EQ(st.UploadMode, CaptureMode::Manual) << p.win.Status(0);
    // The expected capture is cut from what the kit itself sent: from the last "S0" through the CR
    // LF that ends the "S8" line. With "S0" at 100 and that CR LF at 400, it is 302 bytes. If "S8"
    // is missing, the inner find gives npos, the outer one then does too, and the assertion on
    // `to` fails.
    const std::string sent = lab.kit.Sent();
    const std::size_t from = sent.rfind("S0");
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = sent.find("\r\n", sent.find("S8", from));
    ASSERT_NE(to, std::string::npos);
    std::ifstream f(capture, std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), sent.substr(from, to + 2 - from));
    // Keeps a dump of hardly more than the start and stop lines from passing as a match.
    EXPECT_GT(got.str().size(), 100u);
}

}  // namespace
