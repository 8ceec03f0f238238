#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/download_support.h"

using namespace download_tests;

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

Bytes FirstLine(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    Bytes line;
    std::getline(f, line, '\r');
    return line;
}

// The 8-bit kit gets its command word one paced character at a time, with
// the port's polling held back so the answer arrives whole; a file line
// goes with its CR in one write.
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
                                                                 {715, FirstLine(Example("blink8.hex")) + CR}}));
    EXPECT_EQ(rig.port.ComPortPollingDelay(), 0);
    ASSERT_FALSE(rig.view.gauge.progressHistory.empty());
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
    rig.Load(WriteFile(std::string(c.name) + ".mhx", "S9030000FC\r\n"));
    rig.loop.advanceBy(3000);
    rig.port.onSend = nullptr;
    const auto p0 = rig.view.PanelHistory(0);
    EXPECT_EQ(Contains(p0, "HEXDWL accepted"), c.accepted);
    EXPECT_EQ(Contains(p0, "ABORT - HEXDWL not accepted !"), !c.accepted);
    if (c.accepted) {
        EXPECT_EQ(rig.view.gauge.color, c.gaugeColor);
    }
    // The reaction: the first line sent (with its CR, one write), or the
    // ESC after the abort.
    const Bytes reaction = c.accepted ? "S9030000FC\r" : ESC;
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
    [](const auto& test) { return std::string(test.param.name); });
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
    for (const Case& c :
         {Case{"/x.mhx", "Path:/", "/"}, Case{"prog.mhx", "", "/start"}, Case{"/a b/ c.mhx", "Path:/a b", "/a b"}}) {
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
    EXPECT_EQ(sent,
              (std::vector<std::pair<std::int64_t, Bytes>>{{0, ESC}, {300, ESC}, {900, CR}, {905, "H"}, {910, "E"}}));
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
        ASSERT_FALSE(panel0.empty()) << oneLine;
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
