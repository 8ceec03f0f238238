#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QElapsedTimer>
#include <QTest>

#include <fstream>
#include <sstream>

#include "platform/file_places.h"
#include "program/program.h"
#include "platform/qt/qt_event_loop.h"
#include "serial/posix_serial_port.h"
#include "tests/ui/kit_process.h"
#include "tests/ui/modal_guard.h"
#include "tests/ui/run_process.h"
#include "ui/main_window.h"
#include "ui/qt_desktop.h"
#include "ui/text.h"

using namespace pilotrix;

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::vector<std::string> lines;
    std::string all = s.str(), cur;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '\r') {
            lines.push_back(cur);
            cur.clear();
            if (i + 1 < all.size() && all[i + 1] == '\n') ++i;
        } else {
            cur += all[i];
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// The whole program in this process, COM1 being the kit simulator.
struct LiveProgram {
    explicit LiveProgram(const KitProcess& kit, std::vector<Bytes> params) {
        setenv("PILOTRIX_COM1", kit.link.c_str(), 1);
        form = std::make_unique<TMainForm>(Platform{loop, win, filebox, desktop, port}, std::move(params));
        win.Bind(*form);
        win.show();
        dialogs = StartProgram(*form, {});
    }
    ~LiveProgram() { unsetenv("PILOTRIX_COM1"); }
    QString Shown() {
        static_cast<ui::RxView*>(win.Widget(Ctl::RxMemo))->Flush();
        return static_cast<ui::RxView*>(win.Widget(Ctl::RxMemo))->toPlainText();
    }
    bool WaitFor(const QString& text, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (Shown().contains(text)) return true;
            QTest::qWait(20);
        }
        return false;
    }

    QtEventLoop loop;
    ui::MainWindow win;
    ui::QtDesktop desktop{&win};
    ui::QtFileDialog filebox{&win};
    PosixSerialPort port{loop};
    std::unique_ptr<TMainForm> form;
    CreatedDialogs dialogs;
};

TEST(EndToEnd, TypingGoesToTheKitAndItsEchoIsShown) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    LiveProgram p(kit, {"1"});
    ASSERT_TRUE(p.port.IsPortOpen());
    QWidget* tx = p.win.Widget(Ctl::TxMemo);
    tx->setFocus();
    QTest::keyClicks(tx, "v");
    QTest::keyClick(tx, Qt::Key_Return);
    EXPECT_TRUE(p.WaitFor("16-bit", 3000)) << p.Shown().toStdString();
    EXPECT_NE(kit.Received().find("v\r"), std::string::npos);
    EXPECT_TRUE(p.Shown().startsWith("v\n")) << p.Shown().toStdString();  // the echo, as its own line
}

TEST(EndToEnd, CommandLineDownloadRunsAndShowsTheImageChecksum) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    LiveProgram p(kit, {"1", "-SK16", "-R", Example("blink16.mhx")});
    EXPECT_TRUE(p.WaitFor("CRC32=EEF4E6A3 size=124", 15000)) << p.Shown().toStdString();
    EXPECT_EQ(p.win.Status(0), "program executed");
    EXPECT_EQ(p.win.WindowCaption(), "Velmora Starterkit Pilotrix " + Example("blink16.mhx"));
}

// The program as a command runs it: offscreen, the kit as COM1.
Env KitEnv(const KitProcess& kit) { return {{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_COM1", kit.link}}; }

// As an IDE or a Makefile runs it: download, run, end with status 0.
TEST(EndToEnd, ProgramExitsAfterDownloadAndGoWithC) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    std::string file = Example("blink16.mhx");
    ProcessOutcome r = RunPilotrix({"1", "-SK16", "-R", "-C", file}, KitEnv(kit), 30000);
    ASSERT_TRUE(r.ended) << "pilotrix did not end by itself";
    EXPECT_EQ(r.status, 0) << r.err;
    // The kit saw the command and every file line unchanged, in order.
    std::string expected = "HEXDWL\r";
    for (auto& l : FileLines(file)) expected += l + "\r";
    std::string got = kit.Received();
    EXPECT_NE(got.find(expected), std::string::npos) << got;
    EXPECT_NE(got.find(expected + "\x1b\x1b\rg\r"), std::string::npos);  // then ESC and Go
}

// Qt's own options stay on the command line the program reads ("-style"
// would otherwise swallow the file), and a file under a folder named
// outside the code page is the one downloaded, not a look-alike.
TEST(EndToEnd, QtOptionsAndAFolderOutsideTheCodePage) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    const std::string dir = kit.dir +
                            "/\xD1\x82\xD0\xB5\xD1\x81\xD1\x82"
                            "1";  // тест1
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((kit.dir + "/1").c_str(), 0700), 0);
    const std::string file = dir + "/demo.mhx";
    std::ifstream in(Example("blink16.mhx"), std::ios::binary);
    std::ofstream(file, std::ios::binary) << in.rdbuf();
    std::ofstream(kit.dir + "/1/demo.mhx", std::ios::binary) << "S00600004844521B\r\n";
    // Qt warns about the unknown style on stderr; the outcome keeps it.
    ProcessOutcome r = RunPilotrix({"-reverse", "1", "-SK16", "-R", "-C", "-style", file}, KitEnv(kit), 30000);
    ASSERT_TRUE(r.ended) << "pilotrix did not end by itself";
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "HEXDWL\r";
    for (auto& l : FileLines(file)) expected += l + "\r";
    std::string got = kit.Received();
    EXPECT_NE(got.find(expected + "\x1b"), std::string::npos) << got;
}

}  // namespace

namespace {

// The kit's "d" dump, captured by the start and stop texts "S0" and "S8",
// lands in the capture file record for record, with CR LF line ends.
TEST(EndToEnd, AutomaticCaptureOfTheKitsDump) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    LiveProgram p(kit, {"1"});
    // Beside the program, or in the state folder when a user may not write there.
    const std::string capture = CaptureFolder(ui::PathFromQt(QCoreApplication::applicationFilePath())) + "/prxtmp.txt";
    std::remove(capture.c_str());
    AppState& st = p.form->State();
    st.UploadMode = CaptureMode::AutoOnceIdle;
    st.StartSequence = "S0";
    st.StopSequence = "S8";
    // The finish offers the rename dialog: cancel it when it shows.
    QTimer cancelRename;
    QObject::connect(&cancelRename, &QTimer::timeout, ui::Guarded([] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    }));
    cancelRename.start(50);
    // Something to dump first: download the 16-bit example.
    p.form->State().CurrentFile = Example("blink16.mhx");
    p.form->FileReloadClick();
    QElapsedTimer t;
    t.start();
    while (st.DownloadState != DownloadPhase::Idle && t.elapsed() < 10000) QTest::qWait(20);
    QWidget* tx = p.win.Widget(Ctl::TxMemo);
    QTest::keyClicks(tx, "d");
    QTest::keyClick(tx, Qt::Key_Return);
    while ((st.UploadMode != CaptureMode::Manual || st.Uploading || p.win.Status(0) != "Upload finished") &&
           t.elapsed() < 15000)
        QTest::qWait(20);
    ASSERT_EQ(st.UploadMode, CaptureMode::Manual) << p.win.Status(0);
    // The records as the kit sent them, from the S0 line to the S8 line.
    std::string sent = kit.Sent();
    std::size_t from = sent.rfind("S0");
    std::size_t to = sent.find("\r\n", sent.find("S8", from));
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::ifstream f(capture, std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), sent.substr(from, to + 2 - from));
    EXPECT_GT(got.str().size(), 100u);
    std::remove(capture.c_str());
}

}  // namespace
