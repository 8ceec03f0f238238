#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

const Bytes ESC = "\x1b", CR = "\r", ACK = "\x06";

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "pilotrix_dl_" + std::to_string(::getpid()) + "_" + name;
}

std::string WriteFile(const std::string& name, const Bytes& content) {
    std::string p = TempPath(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

// A valid three-record S-record file for the 16-bit kit, CR LF line ends.
std::vector<Bytes> ThreeRecords() {
    return {SRec(0, 0, {'d', 'e', 'm', 'o'}), SRec(2, 0xFF0000, {1, 2, 3, 4, 5, 6, 7, 8}), SRec(8, 0xFF0000, {})};
}

Bytes Join(const std::vector<Bytes>& lines) {
    Bytes s;
    for (auto& l : lines) s += l + "\r\n";
    return s;
}

bool Contains(const std::vector<Bytes>& v, const Bytes& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The program connected to a kit on the simulated line.
struct DownloadRig : SimRig {
    explicit DownloadRig(std::vector<Bytes> params = {"1"}, kit::Family family = kit::Family::Bits16,
                         kit::Faults faults = {})
        : SimRig(std::move(params)) {
        Start();
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(family), faults);
    }
    // Load with the file dialog answered by `path`.
    void Load(const std::string& path) {
        filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        form->Guard([&] { form->DownloadClick(); });
    }
    std::unique_ptr<SimKit> kit;
};

// A kit that accepts the command and ACKs every line, nothing else; it can
// be told to answer line N after a given command word with NAK.
struct AckingLine {
    explicit AckingLine(SimRig& rig, Bytes failWord = "", int failLine = 0)
        : rig_(rig), failWord_(std::move(failWord)), failLine_(failLine) {
        rig.port.onSend = [this](BytesView b) {
            sends.emplace_back(b);
            if (b == "HEXDWL" || b == "HEXDWL1" || b == "HEXDWL2") {
                word_ = Bytes(b);
                line_ = -1;
            }
            if (b == "\r" && !word_.empty()) {
                ++line_;
                Bytes answer = line_ == 0 ? word_ : (word_ == failWord_ && line_ == failLine_) ? "\x15" : ACK;
                rig_.loop.after(10, [this, answer] { rig_.port.Arrive(answer); });
            }
            if (b == ESC) word_.clear();
        };
    }
    ~AckingLine() { rig_.port.onSend = nullptr; }
    std::vector<Bytes> sends;

private:
    SimRig& rig_;
    Bytes failWord_;
    int failLine_;
    Bytes word_;
    int line_ = -1;
};

TEST(Download, ThreeLinesAgainstTheKit) {
    DownloadRig rig;
    auto lines = ThreeRecords();
    std::string file = WriteFile("three.mhx", Join(lines));
    rig.Load(file);
    rig.loop.advanceBy(3000);
    std::vector<Bytes> expected = {ESC, "HEXDWL", CR, lines[0], CR, lines[1], CR, lines[2], CR, ESC};
    EXPECT_EQ(rig.kit->fed, expected);
    EXPECT_EQ(rig.kit->monitor().downloadLines(), 3);
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_EQ(rig.view.PanelHistory(0),
              (std::vector<Bytes>{"Starterkit16 : no Tx delay ", "Connected", "Ready", "Send HEXDWL...",
                                  "HEXDWL accepted", "loading first line", "loading line 2", "loading line 3",
                                  "Download completed."}));
    EXPECT_EQ(rig.view.Status(3), "File:" + file);
    EXPECT_TRUE(rig.view.Enabled(Ctl::gobtn));
    EXPECT_TRUE(rig.view.Enabled(Ctl::Relbtn));
    EXPECT_TRUE(rig.view.Enabled(Ctl::FileReload));
    EXPECT_EQ(rig.view.WindowCaption(), "Velmora Starterkit Pilotrix " + file);
    EXPECT_FALSE(rig.view.gauge.visible);
    EXPECT_TRUE(rig.view.Visible(Ctl::ClrInMemo));
    EXPECT_EQ(rig.view.gauge.kind, GaugeKind::gkHorizontalBar);
    EXPECT_EQ(rig.view.gauge.color, 0xFF0000u);
    EXPECT_EQ(rig.view.gauge.progressHistory.back(), 100);
    // The third ACK came with the sequencer idle: the terminal ignored it.
    for (auto& l : rig.view.rx.lines) EXPECT_EQ(l.find('\x06'), Bytes::npos);
    EXPECT_EQ(rig.filebox.shown.at(0).filterIndex, 2);
    EXPECT_EQ(rig.filebox.shown.at(0).title, "Download to Starterkit");
}

TEST(Download, ProgressIsTruncatedTowardZero) {
    DownloadRig rig;
    AckingLine kit(rig);
    std::string file = WriteFile("22.mhx", "123456789\r\n123456789\r\n");  // 22 bytes
    rig.Load(file);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.gauge.progressHistory, (std::vector<int>{0, 90, 100}));
}

struct ReadCase {
    const char* name;
    Bytes content;
    std::vector<Bytes> lines;  // as sent, each followed by a CR of its own
    bool completionB;          // else completion A
};

class FileReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileReading, LinesSentAndHowTheDownloadCompletes) {
    const ReadCase& c = GetParam();
    DownloadRig rig({"1", "-R", "-C"});
    AckingLine kit(rig);
    std::string file = WriteFile(std::string(c.name) + ".mhx", c.content);
    rig.Load(file);
    rig.loop.advanceBy(5000);
    std::vector<Bytes> expected = {ESC, "HEXDWL", CR};
    for (auto& l : c.lines) {
        expected.push_back(l);
        expected.push_back(CR);
    }
    expected.push_back(ESC);
    if (c.completionB) {  // -R: Go follows
        for (const Bytes& b : {ESC, CR, Bytes("g"), CR}) expected.push_back(b);
    }
    EXPECT_EQ(kit.sends, expected);
    EXPECT_EQ(rig.view.Enabled(Ctl::gobtn), c.completionB);
    EXPECT_EQ(rig.view.closed, c.completionB);  // -C acted on only after completion B
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, FileReading, ::testing::Values(
    ReadCase{"one_line", "S9030000FC\r\n", {"S9030000FC"}, false},
    ReadCase{"empty_file", "", {""}, false},
    ReadCase{"no_cr_at_all", "abc", {"abc"}, false},
    ReadCase{"lf_only_is_one_line", "a\nb\nc\n", {"a\nb\nc\n"}, false},
    ReadCase{"two_lines", "a\r\nb\r\n", {"a", "b"}, true},
    ReadCase{"cr_only_ends", "a\rb\r", {"a", "b"}, true},
    ReadCase{"lf_not_after_cr_is_data", "a\r\nb\nc\r\n", {"a", "b\nc"}, true},
    ReadCase{"empty_line_inside", "a\r\n\r\nb\r\n", {"a", "", "b"}, true},
    ReadCase{"ctrl_z_ends_the_file", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}, true},
    ReadCase{"ctrl_z_at_line_start", "a\r\n\x1a" "b\r\n", {"a"}, false},
    ReadCase{"line_of_300", "x\r\n" + Bytes(300, 'S') + "\r\n", {"x", Bytes(300, 'S')}, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct FaultCase {
    const char* name;
    kit::Faults faults;
    std::int64_t runMs;
    Bytes panel0;
    int state;
    bool escAfterAbort;
    bool fileOpen;
};

class KitFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(KitFaults, EndOfTheDownload) {
    const FaultCase& c = GetParam();
    DownloadRig rig({"1"}, kit::Family::Bits16, c.faults);
    auto lines = ThreeRecords();
    lines.insert(lines.begin() + 1, SRec(2, 0xFF0100, {9, 9}));
    rig.Load(WriteFile(std::string(c.name) + ".mhx", Join(lines)));
    rig.loop.advanceBy(c.runMs);
    EXPECT_EQ(rig.view.Status(0), c.panel0);
    EXPECT_EQ(static_cast<int>(rig.st().DownloadState), c.state);
    EXPECT_EQ(rig.kit->fed.back() == ESC, c.escAfterAbort) << rig.kit->fed.back();
    EXPECT_EQ(rig.st().DownloadFile.IsOpen(), c.fileOpen);
    EXPECT_FALSE(rig.view.Enabled(Ctl::gobtn));
}

kit::Faults F(void (*set)(kit::Faults&)) {
    kit::Faults f;
    set(f);
    return f;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, KitFaults, ::testing::Values(
    FaultCase{"answer_with_crlf", F([](kit::Faults& f) { f.answerCrLf = true; }), 3000,
              "ABORT - HEXDWL not accepted !", 0, true, false},
    FaultCase{"answer_split", F([](kit::Faults& f) { f.splitAnswer = true; }), 3000,
              "ABORT - HEXDWL not accepted !", 0, true, false},
    FaultCase{"no_answer", F([](kit::Faults& f) { f.noAnswer = true; }), 3000,
              "No response from Starterkit ... !", 0, false, false},
    FaultCase{"two_acks_in_one_chunk", F([](kit::Faults& f) { f.doubleAckLine = 2; }), 3000,
              "ABORT - LOADING ERROR !", 0, false, false},
    FaultCase{"wrong_answer", F([](kit::Faults& f) { f.wrongAnswerLine = 3; }), 3000,
              "ABORT - LOADING ERROR !", 0, false, false},
    // The first line has no time-out: the tool waits.
    FaultCase{"silent_after_first_line", F([](kit::Faults& f) { f.silentFromLine = 1; }), 60000,
              "loading first line", 2, false, true},
    // Later lines have one; it leaves the file open.
    FaultCase{"silent_after_second_line", F([](kit::Faults& f) { f.silentFromLine = 2; }), 60000,
              "No response from Starterkit ... !", 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Download, EraseSuspendsTheTimeout) {
    kit::Faults f;
    f.eraseLine = 2;
    f.eraseLineMs = 5000;
    DownloadRig rig({"1"}, kit::Family::Bits16, f);
    auto lines = ThreeRecords();
    rig.Load(WriteFile("erase.mhx", Join(lines)));
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Erasing in Progress...!");
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::SendingLines);
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
    EXPECT_TRUE(rig.view.Enabled(Ctl::gobtn));
}

TEST(Download, TimedOutFileIsReadAgainFromItsFirstLine) {
    kit::Faults f;
    f.silentFromLine = 2;
    DownloadRig rig({"1"}, kit::Family::Bits16, f);
    auto lines = ThreeRecords();
    std::string file = WriteFile("again.mhx", Join(lines));
    rig.Load(file);
    rig.loop.advanceBy(5000);
    ASSERT_TRUE(rig.st().DownloadFile.IsOpen());
    rig.kit.reset();
    AckingLine kit(rig);
    rig.form->FileReloadClick();
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::Download);
    rig.loop.advanceBy(5000);
    EXPECT_EQ(kit.sends, (std::vector<Bytes>{ESC, "HEXDWL", CR, lines[0], CR, lines[1], CR, lines[2], CR, ESC}));
}

TEST(Download, MissingFileOrFolderIsReportedWhenTheKitAccepts) {
    for (std::string path : {TempPath("missing.mhx"), ::testing::TempDir()}) {
        DownloadRig rig;
        rig.Load(path);
        rig.loop.advanceBy(3000);
        ASSERT_EQ(rig.desktop.boxes.size(), 1u) << path;
        EXPECT_EQ(rig.desktop.boxes[0].kind, "messagedlg");
        EXPECT_EQ(rig.desktop.boxes[0].caption, "Information");
        EXPECT_EQ(rig.desktop.boxes[0].text, "File Open Error !\r" + path);
        EXPECT_EQ(rig.view.Status(0), "File open error !");
        EXPECT_EQ(rig.kit->fed, (std::vector<Bytes>{ESC, "HEXDWL", CR}));  // nothing more, no ESC
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    }
}

TEST(Download, WriteProtectedFileDownloads) {
    DownloadRig rig;
    std::string file = WriteFile("ro.mhx", Join(ThreeRecords()));
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    rig.Load(file);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

struct AbortCase {
    const char* name;
    std::int64_t at;  // ms after Load has sent the command word
    Bytes panel0;
};

class UserAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(UserAbort, ConfirmedAbort) {
    const AbortCase& c = GetParam();
    kit::Faults f;
    f.latencyMs = 400;
    DownloadRig rig({"1"}, kit::Family::Bits16, f);
    rig.Load(WriteFile(std::string(c.name) + ".mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(c.at);
    const DownloadPhase state = rig.st().DownloadState;
    rig.desktop.answers.push_back([] { return MsgResult::Ok; });
    std::size_t sentBefore = rig.kit->fed.size();
    rig.form->DownloadClick();
    EXPECT_NE(state, DownloadPhase::Idle);
    EXPECT_EQ(rig.desktop.boxes.back().caption, "Downloading...");
    EXPECT_EQ(rig.desktop.boxes.back().text, "Pilotrix is busy !\rAbort download ?");
    EXPECT_EQ(rig.view.Status(0), c.panel0);
    EXPECT_EQ(rig.kit->fed.at(sentBefore), ESC);
    EXPECT_FALSE(rig.view.Enabled(Ctl::gobtn));
    EXPECT_TRUE(rig.view.Enabled(Ctl::Relbtn));
    EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
    EXPECT_EQ(rig.filebox.shown.size(), 1u);  // the abort shows no dialog
    EXPECT_FALSE(rig.desktop.beeps.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UserAbort,
                         ::testing::Values(AbortCase{"awaiting_command_answer", 10,
                                                     "Abort failed - File already closed !"},
                                           AbortCase{"sending_lines", 500, "Download aborted !!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Download, CancelledAbortLetsItGoOn) {
    DownloadRig rig;
    rig.Load(WriteFile("cancel.mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(690);
    rig.desktop.answers.push_back([] { return MsgResult::Cancel; });
    rig.form->FileReloadClick();  // Reload while busy asks too
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

struct CloseCase {
    const char* name;
    std::vector<Bytes> params;
    std::vector<Bytes> tail;  // last panel 0 texts
    bool goSent;
};

class CommandLineEnd : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CommandLineEnd, RunAndClose) {
    const CloseCase& c = GetParam();
    DownloadRig rig(c.params);
    rig.Load(WriteFile(std::string(c.name) + ".mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(5000);
    auto p0 = rig.view.PanelHistory(0);
    ASSERT_GE(p0.size(), c.tail.size());
    EXPECT_EQ(std::vector<Bytes>(p0.end() - c.tail.size(), p0.end()), c.tail);
    EXPECT_EQ(rig.view.closed, c.params.size() > 1 && Contains(c.params, "-C"));
    EXPECT_EQ(Contains(rig.kit->fed, "g"), c.goSent);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CommandLineEnd, ::testing::Values(
    CloseCase{"run", {"1", "-R"}, {"execute program (CR)", "program executed"}, true},
    CloseCase{"run_and_close", {"1", "-R", "-C"}, {"program executed", "closing Pilotrix..."}, true},
    CloseCase{"close", {"1", "-C"}, {"Download completed.", "Closing Pilotrix"}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Flash, TwoPhasesThroughTheReload) {
    DownloadRig rig({"1", "-F", "-R", "-C"});
    auto lines = ThreeRecords();
    rig.Load(WriteFile("flash.mhx", Join(lines)));
    rig.loop.advanceBy(10000);
    int words1 = std::count(rig.kit->fed.begin(), rig.kit->fed.end(), "HEXDWL1");
    int words2 = std::count(rig.kit->fed.begin(), rig.kit->fed.end(), "HEXDWL2");
    EXPECT_EQ(words1, 1);
    EXPECT_EQ(words2, 1);
    EXPECT_EQ(rig.st().FlashPhase, 1);
    EXPECT_EQ(rig.view.Status(3), "Flash programming mode");
    EXPECT_EQ(rig.view.gauge.kind, GaugeKind::gkPie);
    EXPECT_EQ(rig.view.gauge.color, 0xFF0000u);  // HEXDWL2's red pie
    EXPECT_FALSE(rig.view.closed);               // -R and -C are not acted on in flash mode
    EXPECT_FALSE(Contains(rig.kit->fed, "g"));
    auto p3 = rig.view.PanelHistory(3);
    EXPECT_TRUE(Contains(p3, "Checking and erasing sectors..."));
    EXPECT_TRUE(Contains(p3, "Programming flash memory..."));
}

TEST(Flash, FailureInEachPhaseRepeatsThatPhase) {
    struct Case {
        Bytes failingWord;
        int phaseAfter;
        Bytes panel3;
        Bytes nextWord;
    };
    for (const Case& c : {Case{"HEXDWL1", 1, "Flash programming FAILED !", "HEXDWL1"},
                          Case{"HEXDWL2", 2, "Programming flash memory...", "HEXDWL2"}}) {
        DownloadRig rig({"1", "-F"});
        AckingLine kit(rig, c.failingWord, 2);
        rig.Load(WriteFile("flashfail.mhx", Join(ThreeRecords())));
        rig.loop.advanceBy(10000);
        EXPECT_EQ(rig.view.Status(0), "ABORT - LOADING ERROR !") << c.failingWord;
        EXPECT_EQ(rig.st().FlashPhase, c.phaseAfter) << c.failingWord;
        EXPECT_EQ(rig.view.Status(3), c.panel3) << c.failingWord;
        kit.sends.clear();
        rig.form->FileReloadClick();
        ASSERT_GE(kit.sends.size(), 2u);
        EXPECT_EQ(kit.sends[1], c.nextWord);
    }
}

TEST(Go, WaitsFor8BitKitAndOthers) {
    for (auto [kitParam, waits] : {std::pair<Bytes, std::vector<int>>{"-SK8", {900, 900, 800}},
                                   {"-SK16", {100, 100, 100}}}) {
        DownloadRig rig({"1", kitParam});
        rig.loop.advanceBy(1000);
        std::int64_t t0 = rig.loop.nowMs();
        rig.form->gobtnClick();
        std::vector<std::pair<std::int64_t, Bytes>> sent;
        for (auto& s : rig.port.sent)
            if (s.t >= t0) sent.emplace_back(s.t - t0, s.bytes);
        EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, Bytes>>{
                            {0, ESC}, {waits[0], CR}, {waits[0] + waits[1], "g"}, {waits[0] + waits[1] + waits[2], CR}}))
            << kitParam;
        EXPECT_EQ(rig.form->Timer3().Interval(), 680);
        EXPECT_EQ(rig.view.Status(0), "program executed");
    }
}

}  // namespace

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

Bytes FirstLine(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Bytes line;
    std::getline(f, line, '\r');
    return line;
}

// The 8-bit kit gets its command word one paced character at a time, with
// the port's polling held back so the answer arrives whole.
TEST(Download, EightBitKitEndToEndWithGo) {
    DownloadRig rig({"1", "-SK8", "-R"}, kit::Family::Bits8);
    std::int64_t t0 = rig.loop.nowMs();
    rig.Load(Example("blink8.hex"));
    rig.loop.advanceBy(8000);
    std::vector<std::pair<std::int64_t, Bytes>> head;
    for (auto& s : rig.port.sent)
        if (head.size() < 10) head.emplace_back(s.t - t0, s.bytes);
    EXPECT_EQ(head, (std::vector<std::pair<std::int64_t, Bytes>>{{0, ESC},
                                                                  {680, CR},
                                                                  {685, "H"},
                                                                  {690, "E"},
                                                                  {695, "X"},
                                                                  {700, "D"},
                                                                  {705, "W"},
                                                                  {710, "L"},
                                                                  {715, CR},
                                                                  {715, FirstLine(Example("blink8.hex"))}}));
    EXPECT_EQ(rig.port.ComPortPollingDelay(), 0);
    EXPECT_EQ(rig.view.gauge.progressHistory.back(), 100);
    // Go ran the program: its checksum line shows the image arrived intact.
    bool crcShown = false;
    for (auto& l : rig.view.rx.lines) crcShown |= l.find("CRC32=AE2258AB size=90") != Bytes::npos;
    EXPECT_TRUE(crcShown);
}

TEST(Download, CommandAnsweredWithAnotherWordIsAccepted) {
    DownloadRig rig;
    rig.port.onSend = [&](BytesView b) {
        if (b == "\r") rig.loop.after(5, [&] { rig.port.Arrive("HEXDWL2"); });
    };
    rig.Load(WriteFile("other.mhx", "x\r\n"));
    rig.loop.advanceBy(100);
    EXPECT_EQ(rig.view.PanelHistory(0).at(4), "HEXDWL accepted");
    EXPECT_EQ(rig.view.gauge.kind, GaugeKind::gkPie);
    EXPECT_EQ(rig.view.gauge.color, 0xFF0000u);
    rig.port.onSend = nullptr;
}

// The kit's answer to the command word in pieces: each piece arrives `gap`
// ms after the one before (the first 5 ms after the CR). A beginning of the
// word waits for the rest until the line is quiet for five character times
// (at least 5 ms); anything else is judged at once.
struct SplitCase {
    const char* name;
    std::vector<Bytes> params;
    ComPortSpeed speed;
    std::vector<Bytes> pieces;
    int gap;
    bool accepted;
    std::int64_t judgedAt;  // ms from the first piece to the first line or the ESC
    unsigned gaugeColor;
};

class SplitAnswer : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAnswer, JudgedWhole) {
    const SplitCase& c = GetParam();
    DownloadRig rig(c.params);
    LineSettings line = rig.monitored->Settings();  // of the port the program talks to
    line.speed = c.speed;
    rig.monitored->SetSettings(line);
    std::int64_t firstPiece = -1;
    rig.port.onSend = [&](BytesView b) {
        if (b != "\r" || firstPiece >= 0) return;
        firstPiece = rig.loop.nowMs() + 5;
        for (std::size_t i = 0; i < c.pieces.size(); ++i)
            rig.loop.at(firstPiece + static_cast<std::int64_t>(i) * c.gap,
                        [&rig, piece = c.pieces[i]] { rig.port.Arrive(piece); });
    };
    const std::size_t before = rig.port.sent.size();
    rig.Load(WriteFile(std::string(c.name) + ".mhx", "S1\r\n"));
    rig.loop.advanceBy(3000);
    rig.port.onSend = nullptr;
    const auto p0 = rig.view.PanelHistory(0);
    EXPECT_EQ(Contains(p0, "HEXDWL accepted"), c.accepted);
    EXPECT_EQ(Contains(p0, "ABORT - HEXDWL not accepted !"), !c.accepted);
    if (c.accepted) {
        EXPECT_EQ(rig.view.gauge.color, c.gaugeColor);
    }
    // The reaction: the first line sent, or the ESC after the abort.
    const Bytes reaction = c.accepted ? "S1" : ESC;
    std::int64_t reactedAt = -1;
    bool wordSent = false;
    for (std::size_t i = before; i < rig.port.sent.size(); ++i) {
        const auto& s = rig.port.sent[i];
        if (s.bytes.rfind("HEXDWL", 0) == 0) wordSent = true;
        if (wordSent && s.bytes == reaction) {
            reactedAt = s.t;
            break;
        }
    }
    ASSERT_GE(reactedAt, 0);
    EXPECT_EQ(reactedAt - firstPiece, c.judgedAt);
}

// 9600 baud 8N2: a character is 1.15 ms, five of them 6 ms. 300 baud 8N2: 184 ms.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SplitAnswer, ::testing::Values(
    SplitCase{"byte_every_ms", {"1"}, ComPortSpeed::br9600, {"H", "E", "X", "D", "W", "L"}, 1, true, 5, 0xFF0000},
    SplitCase{"byte_every_3_ms", {"1"}, ComPortSpeed::br9600, {"H", "E", "X", "D", "W", "L"}, 3, true, 15, 0xFF0000},
    SplitCase{"two_halves", {"1"}, ComPortSpeed::br9600, {"HEX", "DWL"}, 5, true, 5, 0xFF0000},
    SplitCase{"flash_word_and_digit", {"1", "-F"}, ComPortSpeed::br9600, {"HEXDWL", "1"}, 2, true, 2, 0x00FF00},
    SplitCase{"slow_line_waits_longer", {"1"}, ComPortSpeed::br300, {"HEX", "DWL"}, 150, true, 150, 0xFF0000},
    // Judged wrong as before.
    SplitCase{"gap_longer_than_the_quiet", {"1"}, ComPortSpeed::br9600, {"HEX", "DWL"}, 7, false, 6, 0},
    SplitCase{"beginning_then_silence", {"1"}, ComPortSpeed::br9600, {"HEXD"}, 0, false, 6, 0},
    SplitCase{"quiet_is_at_least_5_ms", {"1"}, ComPortSpeed::br38400, {"HE"}, 0, false, 5, 0},
    SplitCase{"rest_with_cr_lf", {"1"}, ComPortSpeed::br9600, {"HEX", "DWL\r\n"}, 1, false, 1, 0},
    SplitCase{"word_with_cr_lf_at_once", {"1"}, ComPortSpeed::br9600, {"HEXDWL\r\n"}, 0, false, 0, 0},
    SplitCase{"extra_byte", {"1"}, ComPortSpeed::br9600, {"HEXDW", "LX"}, 1, false, 1, 0},
    SplitCase{"wrong_word", {"1"}, ComPortSpeed::br9600, {"HEX", "XYZ"}, 1, false, 1, 0},
    SplitCase{"ack_instead", {"1"}, ComPortSpeed::br9600, {"\x06"}, 0, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// After the command word the kit's answers are judged as they come: two
// ACKs in one read are a loading error, not held for more.
TEST(Download, AcksAreJudgedAtOnce) {
    DownloadRig rig;
    int crs = 0;
    std::vector<std::int64_t> ackAt;
    rig.port.onSend = [&](BytesView b) {
        if (b != "\r") return;
        const Bytes answer = crs == 0 ? "HEXDWL" : crs == 2 ? "\x06\x06" : ACK;
        ++crs;
        rig.loop.after(3, [&rig, &ackAt, answer] {
            ackAt.push_back(rig.loop.nowMs());
            rig.port.Arrive(answer);
        });
    };
    rig.Load(WriteFile("acks.mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(3000);
    rig.port.onSend = nullptr;
    ASSERT_EQ(ackAt.size(), 3u);
    // Each line leaves the moment the answer before it arrives.
    std::vector<std::int64_t> lineAt;
    for (const auto& s : rig.port.sent)
        if (s.bytes.rfind("S", 0) == 0) lineAt.push_back(s.t);
    ASSERT_EQ(lineAt.size(), 2u);
    EXPECT_EQ(lineAt[0], ackAt[0]);
    EXPECT_EQ(lineAt[1], ackAt[1]);
    EXPECT_EQ(rig.view.Status(0), "ABORT - LOADING ERROR !");
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
}

TEST(FileChoice, FilterPathAndCancel) {
    DownloadRig rig({"1", "-SK32"});
    rig.st().CurrentFile = "/work/prog.hex";
    rig.filebox.answers.push_back([&](sim::SimFileDialog& d) {
        EXPECT_EQ(rig.view.Status(3), "Path:/work");  // shown while the dialog is open
        EXPECT_EQ(d.fileName, "");
        return false;
    });
    rig.form->DownloadClick();
    EXPECT_EQ(rig.filebox.shown.at(0).filterIndex, 3);
    EXPECT_EQ(rig.filebox.shown.at(0).initialDir, "/work");
    EXPECT_EQ(rig.st().CurrentFile, "");
    EXPECT_EQ(rig.view.Status(3), "Fileselect cancled");
    std::size_t sent = rig.port.sent.size();
    rig.form->FileReloadClick();  // nothing to reload
    EXPECT_EQ(rig.port.sent.size(), sent);
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::Download);
}

TEST(FileChoice, DirectoryOfAFileAtTheRootAndWithoutSlash) {
    struct Case {
        Bytes current, panel3, dir;
    };
    for (const Case& c : {Case{"/x.mhx", "Path:/", "/"}, Case{"prog.mhx", "", "/start"},
                          Case{"/a b/ c.mhx", "Path:/a b", "/a b"}}) {
        DownloadRig rig;
        rig.filebox.initialDir = "/start";
        rig.st().CurrentFile = c.current;
        rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
        rig.form->DownloadClick();
        EXPECT_EQ(rig.filebox.shown.at(0).initialDir, c.dir) << c.current;
        auto p3 = rig.view.PanelHistory(3);
        EXPECT_EQ(p3.size() > 1 ? p3[p3.size() - 2] : Bytes(), c.panel3) << c.current;
    }
}

// Reload during Go's first 900 ms pause: the download's ESC wait joins the
// running settle timer, so both end at its one firing.
TEST(Go, ReloadDuringTheEightBitPause) {
    DownloadRig rig({"1", "-SK8"}, kit::Family::Bits8);
    rig.st().CurrentFile = Example("blink8.hex");
    std::int64_t t0 = rig.loop.nowMs();
    rig.loop.at(t0 + 300, [&] { rig.form->FileReloadClick(); });
    rig.form->gobtnClick();
    std::vector<std::pair<std::int64_t, Bytes>> sent;
    for (auto& s : rig.port.sent)
        if (s.t >= t0 && sent.size() < 5) sent.emplace_back(s.t - t0, s.bytes);
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, Bytes>>{
                        {0, ESC}, {300, ESC}, {900, CR}, {905, "H"}, {910, "E"}}));
    // Go goes on with its CR once the reload handler has returned.
    bool goCr = false;
    for (auto& s : rig.port.sent) goCr |= s.t - t0 == 935 && s.bytes == CR;
    EXPECT_TRUE(goCr);
}

// A kit that takes every ESC for a line and ACKs it at once (a pty or a
// USB kit answers within a fraction of a millisecond).
struct AckingEveryEscape : AckingLine {
    explicit AckingEveryEscape(SimRig& rig) : AckingLine(rig) {
        auto lines = std::move(rig.port.onSend);
        rig.port.onSend = [&rig, lines](BytesView b) {
            lines(b);
            if (b == ESC) rig.loop.after(0, [&rig] { rig.port.Arrive(ACK); });
        };
    }
};

// The completion runs once: the ACK for its ESC is not judged again (the
// terminal ignores it), so exactly one ESC follows the last line.
TEST(Download, AckForTheClosingEscapeDoesNotRestartTheCompletion) {
    for (bool oneLine : {true, false}) {
        DownloadRig rig;
        AckingEveryEscape kit(rig);
        auto lines = oneLine ? std::vector<Bytes>{"S9030000FC"} : ThreeRecords();
        std::string file = WriteFile("esc_ack.mhx", Join(lines));
        rig.Load(file);
        rig.loop.advanceBy(5000);
        std::vector<Bytes> expected = {ESC, "HEXDWL", CR};
        for (auto& l : lines) {
            expected.push_back(l);
            expected.push_back(CR);
        }
        expected.push_back(ESC);
        EXPECT_EQ(kit.sends, expected) << oneLine;
        auto panel0 = rig.view.PanelHistory(0);
        EXPECT_EQ(std::count(panel0.begin(), panel0.end(), "Download completed."), 1) << oneLine;
        EXPECT_EQ(panel0.back(), "Download completed.") << oneLine;
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
        EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
        EXPECT_TRUE(rig.view.Enabled(Ctl::Relbtn));
    }
}

// A kit that keeps repeating the command word while "File Open Error" is
// open gets that one box; its words reach the terminal once it is closed.
TEST(Download, AnswersWhileTheFileOpenErrorBoxIsOpenOpenNoFurtherBox) {
    DownloadRig rig;
    int repeats = 0;
    rig.desktop.whileOkBoxOpen = [&] {
        for (; repeats < 3; ++repeats) rig.Receive("HEXDWL");
    };
    std::string path = TempPath("missing.mhx");
    rig.Load(path);
    rig.loop.advanceBy(3000);
    ASSERT_EQ(repeats, 3);
    ASSERT_EQ(rig.desktop.boxes.size(), 1u);
    EXPECT_EQ(rig.desktop.boxes[0].text, "File Open Error !\r" + path);
    EXPECT_EQ(rig.kit->fed, (std::vector<Bytes>{ESC, "HEXDWL", CR}));
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_EQ(rig.view.Status(0), "File open error !");
    bool shown = false;
    for (auto& l : rig.view.rx.lines) shown |= l.find("HEXDWLHEXDWLHEXDWL") != Bytes::npos;
    EXPECT_TRUE(shown);
}

}  // namespace
