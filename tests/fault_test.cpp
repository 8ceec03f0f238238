// Faults on the simulation: the device going away, program files that are
// no ordinary text, a log on a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_rig.h"
#include "tests/file_permissions.h"
#include "tests/test_files.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

const Bytes ESC = "\x1b", CR = "\r", ACK = "\x06";
const Bytes kLost = "Error: COM port lost - reconnect";

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "pilotrix_fault_" + std::to_string(::getpid()) + "_" + name;
}

std::string WriteFile(const std::string& name, const Bytes& content) {
    std::string p = TempPath(name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Accepts the command word and acknowledges every line 10 ms later.
struct AckKit {
    explicit AckKit(SimRig& rig) : rig_(rig) {
        rig.port.onSend = [this](BytesView b) {
            sends.emplace_back(b);
            if (b == "HEXDWL") {
                word_ = true;
                lines = -1;
            }
            if (b == ESC) word_ = false;
            if (b == CR && word_) {
                Bytes answer = ++lines == 0 ? Bytes("HEXDWL") : ACK;
                rig_.loop.after(10, [this, answer] { rig_.port.Arrive(answer); });
            }
        };
    }
    ~AckKit() { rig_.port.onSend = nullptr; }
    std::vector<Bytes> sends;
    int lines = -1;  // lines acknowledged so far

private:
    SimRig& rig_;
    bool word_ = false;
};

struct Rig : SimRig {
    explicit Rig(std::vector<Bytes> params = {"1"}) : SimRig(std::move(params)) { Start(); }
    void Load(const std::string& path) {
        filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        form->Guard([&] { form->DownloadClick(); });
    }
    int Count(const Bytes& panel0) const {
        int n = 0;
        for (auto& s : view.PanelHistory(0)) n += s == panel0;
        return n;
    }
};

Bytes Lines(int n, const Bytes& line) {
    Bytes s;
    for (int i = 0; i < n; ++i) s += line + "\r\n";
    return s;
}

TEST(LineLost, DuringADownloadEndsItWithTheReasonAndAReconnectWorks) {
    Rig rig;
    std::string file = WriteFile("lost.mhx", testfiles::SRecordLines(50));
    {
        AckKit kit(rig);
        rig.Load(file);
        rig.loop.runUntil([&] { return kit.lines >= 5; });
        ASSERT_EQ(rig.st().DownloadState, DownloadPhase::SendingLines);
        const std::size_t beeps = rig.desktop.beeps.size();
        rig.port.Vanish();
        rig.loop.advanceBy(5000);  // well past the response time-out
        EXPECT_EQ(rig.view.Status(0), kLost);
        EXPECT_EQ(rig.Count(kLost), 1);
        EXPECT_EQ(rig.Count("No response from Starterkit ... !"), 0);
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
        EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
        EXPECT_FALSE(rig.view.gauge.visible);
        EXPECT_TRUE(rig.view.Visible(Ctl::ClrInMemo));
        EXPECT_EQ(rig.desktop.beeps.size(), beeps + 1);
        EXPECT_TRUE(rig.port.IsPortOpen());  // released only by Disconnect
        EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "Disconnect");
    }
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Disconnected");
    EXPECT_FALSE(rig.port.IsPortOpen());
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Connected");
    AckKit kit(rig);
    rig.form->FileReloadClick();
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
    EXPECT_EQ(kit.lines, 50);
}

// The device comes back by itself: the port reopens it with the settings
// it has by then, and the terminal goes on where it was. Nothing is sent
// to the kit and DTR is not pulsed: it may be in the middle of an upload.
struct BackCase {
    const char* name;
    std::function<void(Rig&)> meanwhile;  // while the device is away
    ComPortNumber port;
    ComPortSpeed speed;
    ComPortStopBits stop;
};

void Select(Rig& rig, Ctl selector, int entry) {
    rig.view.SetItemIndex(selector, entry);
    if (selector == Ctl::Baudsetting) rig.form->BaudsettingChange();
    if (selector == Ctl::COMsetting) rig.form->COMsettingChange();
}

TEST(DeviceBack, ReopensWithTheSettingsOfNowAndTheTerminalGoesOn) {
    const BackCase cases[] = {
        {"unchanged", [](Rig&) {}, ComPortNumber::pnCOM1, ComPortSpeed::br9600, ComPortStopBits::sb2BITS},
        {"baud_changed", [](Rig& r) { Select(r, Ctl::Baudsetting, 6); }, ComPortNumber::pnCOM1, ComPortSpeed::br38400,
         ComPortStopBits::sb2BITS},
        {"kit_changed",
         [](Rig& r) {
             r.view.SetItemIndex(Ctl::Kitsetting, 2);
             r.form->Kitsettingchange();
         },
         ComPortNumber::pnCOM1, ComPortSpeed::br9600, ComPortStopBits::sb1BITS},
        // COM1's device stays away; COM2's appears.
        {"com_changed",
         [](Rig& r) {
             r.port.available[0] = false;
             Select(r, Ctl::COMsetting, 1);
         },
         ComPortNumber::pnCOM2, ComPortSpeed::br9600, ComPortStopBits::sb2BITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Receive("before\r");
        const std::size_t opens = rig.port.opens.size(), closes = rig.port.closes.size();
        const std::size_t dtr = rig.port.dtr.size();
        rig.port.Vanish();
        rig.loop.advanceBy(100);
        ASSERT_EQ(rig.view.Status(0), kLost);
        ASSERT_TRUE(rig.monitored->AwaitingDevice());
        c.meanwhile(rig);
        // Still waiting: no close, no failed reopen.
        EXPECT_TRUE(rig.monitored->AwaitingDevice());
        EXPECT_EQ(rig.port.closes.size(), closes);
        EXPECT_EQ(rig.Count("Error : could not reconnect!"), 0);
        EXPECT_EQ(rig.Count("Disconnected"), 0);
        const std::size_t sent = rig.port.sent.size();

        ASSERT_TRUE(rig.port.Reappear());
        rig.loop.advanceBy(100);
        EXPECT_EQ(rig.view.Status(0), "Reconnected");
        EXPECT_EQ(rig.Count(kLost), 1);
        ASSERT_EQ(rig.port.opens.size(), opens + 1);
        EXPECT_EQ(rig.port.opens.back().port, c.port);
        EXPECT_EQ(rig.port.opens.back().settings.speed, c.speed);
        EXPECT_EQ(rig.port.opens.back().settings.stopBits, c.stop);
        EXPECT_EQ(rig.port.sent.size(), sent);
        EXPECT_EQ(rig.port.dtr.size(), dtr);
        EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "Disconnect");
        EXPECT_FALSE(rig.monitored->AwaitingDevice());

        rig.Receive("after\r");
        ASSERT_GE(rig.view.rx.lines.size(), 2u);
        EXPECT_EQ(rig.view.rx.lines[rig.view.rx.lines.size() - 2], "after");
        rig.Type("v");
        ASSERT_FALSE(rig.port.SentBytes().empty());
        EXPECT_EQ(rig.port.SentBytes().back(), 'v');
    }
}

// A download ended by the loss stays ended; the kit's answers afterwards go
// to the terminal.
TEST(DeviceBack, ADownloadStaysEnded) {
    Rig rig;
    std::string file = WriteFile("back.mhx", testfiles::SRecordLines(50));
    AckKit kit(rig);
    rig.Load(file);
    rig.loop.runUntil([&] { return kit.lines >= 5; });
    rig.port.Vanish();
    rig.loop.advanceBy(100);
    const int acked = kit.lines;
    ASSERT_TRUE(rig.port.Reappear());
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Reconnected");
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_EQ(kit.lines, acked);
    EXPECT_EQ(rig.Count("No response from Starterkit ... !"), 0);
    EXPECT_EQ(rig.Count("Download completed."), 0);
}

// What a routine under way had left to send was meant for the old line: a
// paced chat line whose device comes back before it ends sends nothing more.
// The next line typed goes out.
TEST(DeviceBack, ARoutineUnderWaySendsNothingMore) {
    Rig rig({"1", "-SK8"});
    rig.form->CModeClick();
    rig.view.tx.text = Bytes(40, 'q');
    rig.loop.after(20, [&] { rig.port.Vanish(); });
    rig.loop.after(40, [&] { rig.port.Reappear(); });
    std::size_t before = 0;
    rig.loop.after(19, [&] { before = rig.port.SentBytes().size(); });
    rig.form->Guard([&] { rig.form->TxMemoKeyPress('\r'); });
    EXPECT_GE(rig.loop.nowMs(), 40);  // the device was back before the line ended
    EXPECT_EQ(rig.view.Status(0), "Reconnected");
    EXPECT_EQ(rig.port.SentBytes().size(), before);
    EXPECT_EQ(rig.port.SentBytes(), Bytes(before, 'q'));
    rig.view.tx.text = "ok";
    rig.form->Guard([&] { rig.form->TxMemoKeyPress('\r'); });
    EXPECT_EQ(rig.port.SentBytes().substr(before), "ok\r");
}

// Disconnect while the device is away ends the wait for it.
TEST(DeviceBack, DisconnectEndsTheWait) {
    Rig rig;
    rig.port.Vanish();
    rig.loop.advanceBy(100);
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Disconnected");
    EXPECT_FALSE(rig.monitored->IsPortOpen());
    EXPECT_FALSE(rig.monitored->AwaitingDevice());
    EXPECT_FALSE(rig.port.Reappear());
    rig.loop.advanceBy(100);
    EXPECT_EQ(rig.Count("Reconnected"), 0);
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Connected");
}

// The log and a capture in progress go on across the loss: what came
// before and after is in them, in order.
TEST(DeviceBack, LogAndCaptureGoOn) {
    Rig rig;
    std::string dir = TempPath("back_files");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    rig.desktop.programPath = dir + "/pilotrix";
    const std::string log = dir + "/term.log";
    rig.filebox.answers.push_back([log](sim::SimFileDialog& d) {
        d.fileName = log;
        return true;
    });
    rig.form->OpenLogFileClick();
    ASSERT_TRUE(rig.st().Logging);
    rig.form->UploadClick();
    rig.Receive("S0 one\rS1 tw");
    rig.port.Vanish();
    rig.loop.advanceBy(100);
    ASSERT_TRUE(rig.port.Reappear());
    rig.loop.advanceBy(100);
    ASSERT_EQ(rig.view.Status(0), "Reconnected");
    EXPECT_TRUE(rig.st().Uploading);
    rig.Receive("o\rS9 three\r");
    rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
    rig.desktop.answers.push_back([] { return MsgResult::Ok; });
    rig.Type("\x1b");
    EXPECT_FALSE(rig.st().Uploading);
    EXPECT_EQ(testfiles::ReadFile(dir + "/prxtmp.txt"), "S0 one\r\nS1 two\r\nS9 three\r\n");
    rig.form->Guard([&] { rig.form->CloseLogFileClick(); });
    const Bytes logged = testfiles::ReadFile(log);
    EXPECT_NE(logged.find("\r\nS0 one\r\nS1 two\r\nS9 three\r\n"), Bytes::npos) << logged;
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A capture keeps what came before the loss; ESC still ends it, with the
// rename offered, and the program connects again afterwards.
TEST(LineLost, DuringACaptureKeepsTheLinesAndEscEndsIt) {
    Rig rig;
    std::string dir = ::testing::TempDir() + "pilotrix_lost_capture_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    rig.desktop.programPath = dir + "/pilotrix";
    rig.form->UploadClick();
    rig.Receive("S0 one\rS1 two\rpart");
    rig.port.Vanish();
    rig.loop.advanceBy(100);
    EXPECT_EQ(rig.view.Status(0), kLost);
    EXPECT_TRUE(rig.st().Uploading);
    rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
    rig.desktop.answers.push_back([] { return MsgResult::Ok; });
    rig.Type("\x1b");
    EXPECT_FALSE(rig.st().Uploading);
    EXPECT_EQ(testfiles::ReadFile(dir + "/prxtmp.txt"), "S0 one\r\nS1 two\r\n");
    rig.form->ConnectButClick();
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Connected");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A real full disk: the program's folder on a 256 KiB tmpfs, 1.3 MB
// captured. One box for the whole episode (a line merely buffered does not
// end it), and the end names the loss instead of "Upload finished"; what
// reached the disk is the start of what the kit sent.
TEST(CaptureFile, SmallTmpfsFillsUpOneBoxAndTheEndSaysWhy) {
    std::string dir = ::testing::TempDir() + "pilotrix_tmpfs_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + dir + "' 2>/dev/null").c_str()) != 0) {
        std::system(("rmdir '" + dir + "'").c_str());
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    {  // the program, and with it the file, ends before the unmount
        Rig rig;
        rig.desktop.programPath = dir + "/pilotrix";
        rig.st().UploadMode = CaptureMode::AutoOnceIdle;
        rig.st().StartSequence = "S0";
        rig.st().StopSequence = "S9";
        const Bytes line = "S1130000" + Bytes(40, 'F');
        Bytes sent = "S0 start\r\n" + Lines(27000, line);  // 1.3 MB
        rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
        for (std::size_t i = 0; i < sent.size(); i += 2048) rig.Receive(BytesView(sent).substr(i, 2048));
        rig.Receive("S9 end\r\n");
        int errors = 0;
        for (auto& b : rig.desktop.boxes) errors += b.kind == "error";
        EXPECT_EQ(errors, 1);
        if (!rig.desktop.boxes.empty()) {
            EXPECT_EQ(rig.desktop.boxes[0].text, "I/O-Fehler 28");
        }
        auto p0 = rig.view.PanelHistory(0);
        EXPECT_NE(std::find(p0.begin(), p0.end(), "Upload incomplete - I/O-Fehler 28"), p0.end());
        EXPECT_EQ(std::find(p0.begin(), p0.end(), "Upload finished"), p0.end());
        std::string kept = testfiles::ReadFile(dir + "/prxtmp.txt");
        EXPECT_GT(kept.size(), 100000u);
        EXPECT_LT(kept.size(), sent.size());
        EXPECT_EQ(sent.compare(0, kept.size(), kept), 0);
    }
    std::system(("umount '" + dir + "' && rmdir '" + dir + "'").c_str());
}

// A full disk under a running capture: reported once, and every line is
// still shown and counted; the finish cannot close the file and says why.
TEST(CaptureFile, FullDiskIsReportedOnceAndTheTerminalGoesOn) {
    Rig rig;
    std::string dir = ::testing::TempDir() + "pilotrix_full_capture_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    rig.desktop.programPath = dir + "/pilotrix";
    rig.form->UploadClick();
    ASSERT_TRUE(rig.st().Uploading);
    // The capture is opened without following links and only as a regular
    // file, so the full disk is put under it afterwards.
    ASSERT_TRUE(testfiles::MakeDiskFull(dir + "/prxtmp.txt"));
    rig.Receive(Lines(2000, "S1130000" + Bytes(40, 'F')));
    int errors = 0;
    for (auto& b : rig.desktop.boxes) errors += b.kind == "error";
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(rig.st().RxLineCount, 2000 % 501);
    EXPECT_EQ(rig.st().UploadBytes, 2000 * 48);
    rig.desktop.answers.push_back([] { return MsgResult::Ok; });
    rig.Type("\x1b");
    EXPECT_FALSE(rig.st().Uploading);
    // The end names the loss and its cause, never "Upload finished".
    auto p0 = rig.view.PanelHistory(0);
    EXPECT_NE(std::find(p0.begin(), p0.end(), "Upload incomplete - I/O-Fehler 28"), p0.end());
    EXPECT_EQ(std::find(p0.begin(), p0.end(), "Upload finished"), p0.end());
    EXPECT_TRUE(rig.filebox.shown.empty());  // nothing to rename
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Typed keys, chat lines (paced for the 8-bit kit) and received bytes after
// the loss go nowhere and raise nothing more.
TEST(LineLost, TypingAndChatAfterTheLossSendNothing) {
    for (auto params : {std::vector<Bytes>{"1"}, std::vector<Bytes>{"1", "-SK8"}}) {
        Rig rig(params);
        rig.form->CModeClick();
        rig.Type("abc");
        rig.port.Vanish();
        const std::size_t sent = rig.port.sent.size();
        rig.Type("def\r");
        rig.loop.advanceBy(1000);
        rig.form->CModeClick();
        rig.Type("xyz\r");
        rig.Receive("late\r");
        EXPECT_EQ(rig.port.sent.size(), sent) << params.size();
        EXPECT_EQ(rig.Count(kLost), 1);
        EXPECT_EQ(rig.view.Status(0), kLost);
        EXPECT_TRUE(rig.view.rx.lines.empty());
    }
}

// A loss noticed in the middle of a paced chat send: the send finishes
// (its remaining bytes go nowhere), then the loss is told.
TEST(LineLost, InTheMiddleOfAPacedChatSend) {
    Rig rig({"1", "-SK8"});
    rig.form->CModeClick();
    rig.view.tx.text = Bytes(40, 'q');
    rig.loop.after(50, [&] { rig.port.Vanish(); });
    const std::int64_t t0 = rig.loop.nowMs();
    rig.form->TxMemoKeyPress('\r');
    EXPECT_GE(rig.loop.nowMs() - t0, 100);  // it was paced
    EXPECT_TRUE(rig.view.tx.text.empty());
    Bytes sent = rig.port.SentBytes();
    EXPECT_LT(sent.size(), 40u + 20);
    EXPECT_EQ(sent.find('\r', sent.rfind('q')), Bytes::npos);  // the CR went nowhere
    rig.loop.advanceBy(10);
    EXPECT_EQ(rig.view.Status(0), kLost);
}

// A file that cannot be used is reported when the kit has accepted the
// command; the program goes back to idle and the kit hears nothing more.
struct BadFile {
    const char* name;
    std::function<std::string()> make;
    bool box;                    // "File Open Error !" box first
    bool permissions = false;    // shut out by the file's permissions
};

class BadProgramFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadProgramFile, IsReportedAndNothingHangs) {
    std::optional<PermissionsApply> asUser;
    if (GetParam().permissions && !asUser.emplace().Apply())
        GTEST_SKIP() << "running as root: permissions do not stop reading";
    std::string path = GetParam().make();
    Rig rig;
    AckKit kit(rig);
    rig.Load(path);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "File open error !");
    EXPECT_EQ(kit.sends, (std::vector<Bytes>{ESC, "HEXDWL", CR}));
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
    EXPECT_TRUE(rig.view.Visible(Ctl::ClrInMemo));
    ASSERT_EQ(rig.desktop.boxes.size(), GetParam().box ? 1u : 0u);
    if (GetParam().box) {
        EXPECT_EQ(rig.desktop.boxes[0].text, "File Open Error !\r" + path);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BadProgramFile, ::testing::Values(
    BadFile{"fifo", [] {
        std::string p = TempPath("fifo.mhx");
        ::unlink(p.c_str());
        return ::mkfifo(p.c_str(), 0600) == 0 ? p : std::string("mkfifo failed");
    }, true},
    BadFile{"endless_device", [] { return std::string("/dev/zero"); }, true},
    // A regular file whose first read fails (EIO).
    BadFile{"read_error", [] { return std::string("/proc/self/mem"); }, false},
    BadFile{"no_read_permission", [] {
        std::string p = WriteFile("noperm.mhx", "S9030000FC\r\n");
        ::chmod(p.c_str(), 0200);
        return p;
    }, true, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(ProgramFile, VanishingBetweenTheChoiceAndTheDownloadIsReported) {
    Rig rig;
    AckKit kit(rig);
    std::string file = WriteFile("gone.mhx", testfiles::SRecordLines(3));
    // Deleted while the kit settles after ESC, before it accepts the command.
    rig.loop.after(20, [&] { ::unlink(file.c_str()); });
    rig.Load(file);
    rig.loop.advanceBy(3000);
    ASSERT_EQ(rig.desktop.boxes.size(), 1u);
    EXPECT_EQ(rig.desktop.boxes[0].text, "File Open Error !\r" + file);
    EXPECT_EQ(rig.view.Status(0), "File open error !");
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
}

TEST(ProgramFile, BinaryBytesAreSentUnchangedLineByLine) {
    // Every byte value but the line ends (CR 13, LF 10) and Ctrl+Z (26),
    // which would end the file, goes out as it is.
    Bytes a, b;
    for (int i = 0; i < 13; ++i)
        if (i != '\n') a += static_cast<char>(i);
    for (int i = 14; i < 256; ++i)
        if (i != 0x1A) b += static_cast<char>(i);
    Rig rig;
    AckKit kit(rig);
    rig.Load(WriteFile("binary.bin", a + "\r" + b + "\r\n" + a + "\r" + b + "\r\n"));
    rig.loop.advanceBy(3000);
    EXPECT_EQ(kit.sends, (std::vector<Bytes>{ESC, "HEXDWL", CR, a, CR, b, CR, a, CR, b, CR, ESC}));
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

// 100 MB of lines: the reader holds a buffer, never the file. (A text that
// begins with a record is a record file, checked and held whole, and over
// 64 MB refused; this one begins with a line of text.)
TEST(ProgramFile, HugeFileIsReadPieceByPiece) {
    const std::string path = TempPath("huge.mhx");
    const Bytes line =
        "S1130000000102030405060708090A0B0C0D0E0F"
        "E4\r\n";
    {
        Bytes block;
        while (block.size() + line.size() <= (1u << 20)) block += line;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const Bytes title = "Memory map\r\n";
        ASSERT_EQ(::write(fd, title.data(), title.size()), ssize_t(title.size()));
        for (int i = 0; i < 100; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
        ::close(fd);
    }
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    const long before = ResidentKiB();
    {
        Rig rig;
        AckKit kit(rig);
        rig.Load(path);
        rig.loop.runUntil([&] { return kit.lines >= 2000; });
        EXPECT_EQ(rig.st().FileBytes, sb.st_size);
        EXPECT_EQ(rig.view.gauge.progress, 0);  // 2000 of 2.2 million lines
        EXPECT_LT(ResidentKiB() - before, 16 * 1024);
        rig.desktop.answers.push_back([] { return MsgResult::Ok; });
        rig.form->DownloadClick();
        EXPECT_EQ(rig.view.Status(0), "Download aborted !!");
        EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
    }
    ::unlink(path.c_str());
}

// The disk takes the open and then refuses every write with "no space left".
TEST(LogFile, FullDiskIsReportedOnceAndTheTerminalGoesOn) {
    Rig rig;
    const std::string path = ::testing::TempDir() + "pilotrix_full_log_" + std::to_string(::getpid());
    rig.filebox.answers.push_back([path](sim::SimFileDialog& d) {
        d.fileName = path;
        return true;
    });
    rig.form->OpenLogFileClick();
    ASSERT_TRUE(rig.st().Logging);
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    ::unlink(path.c_str());
    const Bytes line(99, 'x');
    for (int i = 0; i < 2000; ++i) rig.Receive(line + "\r");  // 200 kB: the buffer goes to disk
    ASSERT_EQ(rig.desktop.boxes.size(), 1u);
    EXPECT_EQ(rig.desktop.boxes[0].kind, "error");
    EXPECT_EQ(rig.desktop.boxes[0].text, "I/O-Fehler 28");
    EXPECT_TRUE(rig.st().Logging);  // later lines are tried again
    rig.Receive("still shown");
    EXPECT_EQ(rig.view.rx.Last(), "still shown\x85");
    EXPECT_EQ(rig.st().RxLineCount, 2000 % 501);
    // Closing the log fails the same way; the window still closes.
    rig.form->Guard([&] { rig.form->CloseLogFileClick(); });
    EXPECT_EQ(rig.desktop.boxes.size(), 2u);
    EXPECT_TRUE(rig.form->FormCloseQuery());
}

}  // namespace
