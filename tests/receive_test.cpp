#include <gtest/gtest.h>

#include <fcntl.h>

#include "tests/held_line.h"
#include "tests/test_files.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

const Bytes M = "\x85";  // the marker of an unfinished line

struct ConnectedRig : SimRig {
    ConnectedRig() : SimRig({"1"}) { Start(); }
};

struct RxCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> view;
    Bytes partial;
    int count;
    std::vector<Bytes> logged;
};

class Receive : public ::testing::TestWithParam<RxCase> {};

TEST_P(Receive, ViewPartialCountAndLog) {
    const RxCase& c = GetParam();
    ConnectedRig rig;
    std::string log = ::testing::TempDir() + "pilotrix_rx_" + c.name + ".log";
    ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
    rig.st().Logging = true;
    for (const Bytes& chunk : c.chunks) rig.Receive(chunk);
    EXPECT_EQ(rig.view.rx.lines, c.view);
    EXPECT_EQ(rig.st().PartialLine, c.partial);
    EXPECT_EQ(rig.st().RxLineCount, c.count);
    if (c.count > 0) {
        EXPECT_EQ(rig.view.Status(1), std::to_string(c.count) + " lines");
    }
    rig.form->CloseLogFileClick();
    Bytes expected;
    for (auto& l : c.logged) expected += l + "\r\n";
    EXPECT_EQ(ReadFile(log), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Receive, ::testing::Values(
    RxCase{"split_line", {"ab", "c\r\n"}, {"abc", ""}, "", 2, {"abc"}},
    RxCase{"one_line", {"abc\r"}, {"abc", ""}, "", 1, {"abc"}},
    RxCase{"unfinished", {"ab"}, {"ab" + M}, "ab", 1, {}},
    RxCase{"unfinished_then_cr", {"ab", "\r"}, {"ab", ""}, "", 2, {"ab"}},
    RxCase{"backspace_across_chunks", {"abc", "\b", "d\r"}, {"abd", ""}, "", 2, {"abd"}},
    RxCase{"several_lines_one_chunk", {"one\r\ntwo\r\nthr"}, {"one", "two", "thr" + M}, "thr", 2, {"one", "two"}},
    RxCase{"tab_on_empty_line", {"\tx\r"}, {"        x", ""}, "", 1, {"        x"}},
    RxCase{"tab_after_5", {"12345\tx\r"}, {"12345   x", ""}, "", 1, {"12345   x"}},
    RxCase{"tab_after_8", {"12345678\tx\r"}, {"12345678        x", ""}, "", 1, {"12345678        x"}},
    RxCase{"tab_after_3_logged_as_5_blanks", {"abc\td\r"}, {"abc     d", ""}, "", 1, {"abc     d"}},
    RxCase{"ignored_controls", {Bytes("a\0\x1b\x0c\x01\x1f\x0b\x1a" "b\r", 10)}, {"ab", ""}, "", 1, {"ab"}},
    RxCase{"high_bytes", {"\x7f\x80\xa0\xff\r"}, {"\x7f\x80\xa0\xff", ""}, "", 1, {"\x7f\x80\xa0\xff"}},
    RxCase{"backspace_on_empty", {"\b\bx\r"}, {"x", ""}, "", 1, {"x"}},
    // Line ends as kits write them: CR, LF, CR LF, LF CR, each one line end,
    // also when a pair is split across chunks.
    RxCase{"lf_only_ends_lines", {"a\nb\n"}, {"a", "b", ""}, "", 2, {"a", "b"}},
    RxCase{"lf_cr_is_one_line_end", {"a\n\rb\n\r"}, {"a", "b", ""}, "", 2, {"a", "b"}},
    RxCase{"cr_lf_split_across_chunks", {"a\r", "\nb\r", "\n"}, {"a", "b", ""}, "", 2, {"a", "b"}},
    RxCase{"lf_cr_split_across_chunks", {"a\n", "\rb\n"}, {"a", "b", ""}, "", 2, {"a", "b"}},
    RxCase{"mixed_ends_and_empty_lines", {"a\r\n\r\nb\n\nc\r\rd\r"}, {"a", "", "b", "", "c", "", "d", ""}, "", 7,
           {"a", "", "b", "", "c", "", "d"}},
    // Backspaces that remove the whole line leave the view's last line empty.
    RxCase{"backspaces_empty_the_line", {"ab", "\b\b"}, {""}, "", 1, {}},
    RxCase{"backspaces_empty_then_text", {"ab", "\b\b", "c\r"}, {"c", ""}, "", 2, {"c"}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Receive, BellBeepsAndLeavesNoTrace) {
    ConnectedRig rig;
    rig.Receive(
        "a\x07"
        "b\r");
    EXPECT_EQ(rig.desktop.beeps.size(), 1u);
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"ab", ""}));
}

// Bells by the thousand (a binary dump, noise) ring at most once a tenth
// of a second; a bell after a quiet tenth rings again.
TEST(Receive, AFloodOfBellsRingsTenTimesASecond) {
    ConnectedRig rig;
    for (int ms = 0; ms < 1000; ms += 10) {
        rig.loop.advanceBy(10);
        rig.Receive(Bytes(500, '\x07'));
    }
    const auto& beeps = rig.desktop.beeps;
    EXPECT_GE(beeps.size(), 9u);
    EXPECT_LE(beeps.size(), 11u);
    for (std::size_t i = 1; i < beeps.size(); ++i) EXPECT_GE(beeps[i] - beeps[i - 1], 100);
}

// A line no file needs is kept only as far as the view shows it: 40 MB of
// TABs (320 MB as blanks) hold a few MB, and the TAB stops stay right.
TEST(Receive, ALineNoFileNeedsKeepsOnlyWhatTheViewShows) {
    ConnectedRig rig;
    const Bytes tabs(1 << 20, '\t');
    for (int i = 0; i < 40; ++i) {
        for (std::size_t at = 0; at < tabs.size(); at += 2048) rig.Receive(BytesView(tabs).substr(at, 2048));
        EXPECT_LE(rig.st().PartialLine.size(), LineAssembly::kViewLine + 2048 * 8);
    }
    rig.Receive("x\r");
    ASSERT_EQ(rig.view.rx.lines.size(), 2u);
    const Bytes& shown = rig.view.rx.lines[0];
    EXPECT_LE(shown.size(), LineAssembly::kViewLine + 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 'x');
    EXPECT_EQ(shown.find_first_not_of(' '), shown.size() - 1);
    EXPECT_EQ((shown.size() - 1) % 8, 0u);                                // the x at a TAB stop, as in the whole line
    EXPECT_LE(rig.st().PartialLine.capacity(), LineAssembly::kViewLine);  // given back at the end
}

TEST(Receive, UnfinishedLineIsRepaintedAtOnce) {
    ConnectedRig rig;
    rig.Receive("x");
    EXPECT_EQ(rig.view.rx.repaints, 1);
    rig.Receive("\r");
    EXPECT_EQ(rig.view.rx.repaints, 1);  // only unfinished lines force a repaint
}

TEST(Receive, The501stLineEmptiesTheView) {
    ConnectedRig rig;
    Bytes lines;
    for (int i = 0; i < 500; ++i) lines += "line\r";
    rig.Receive(lines);
    EXPECT_EQ(rig.st().RxLineCount, 500);
    EXPECT_EQ(rig.view.Status(1), "500 lines");
    rig.Receive("501\r");
    EXPECT_EQ(rig.view.Status(1), " Limit reached - Buffer cler");
    EXPECT_TRUE(rig.view.rx.lines.empty());
    EXPECT_EQ(rig.st().RxLineCount, 0);
    rig.Receive("next\r");
    EXPECT_EQ(rig.view.Status(1), "1 lines");
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"next", ""}));
}

TEST(Receive, ClearThenTheNextLineCountsTwo) {
    ConnectedRig rig;
    for (int i = 0; i < 300; ++i) rig.Receive("l\r");
    rig.Receive("partial");
    rig.form->ClrInMemoClick();
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"...", " "}));
    EXPECT_EQ(rig.view.Status(1), "300 lines");  // unchanged until the next line
    rig.Receive("ok\r");
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"...", "ok", ""}));  // the unfinished text is dropped
    EXPECT_EQ(rig.view.Status(1), "2 lines");
}

TEST(Receive, ChunkArrivingDuringADownloadIsNotShown) {
    ConnectedRig rig;
    rig.Receive("before");
    rig.st().DownloadState = DownloadPhase::SendingLines;
    rig.Receive("\x06");
    rig.st().DownloadState = DownloadPhase::Idle;
    rig.Receive("-after\r");
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"before-after", ""}));
}

// A full disk loses nothing that can still be kept: the lines go on being
// shown and counted, and the failure is reported once, not per line.
TEST(Receive, FullDiskWhileLoggingKeepsTheChunk) {
    ConnectedRig rig;
    const std::string path = ::testing::TempDir() + "pilotrix_full_rx_" + std::to_string(::getpid());
    ASSERT_TRUE(rig.st().LogFile.Rewrite(path));
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    ::unlink(path.c_str());
    rig.st().Logging = true;
    Bytes many;
    for (int i = 0; i < 3000; ++i) many += "S1130000" + std::string(40, 'F') + "\r\n";
    rig.Receive(many);
    EXPECT_EQ(rig.st().RxLineCount, 3000 % 501);  // emptied at every 501st line
    int errors = 0;
    for (auto& b : rig.desktop.boxes)
        if (b.kind == "error") ++errors;
    EXPECT_EQ(errors, 1);
    ASSERT_FALSE(rig.desktop.boxes.empty());
    EXPECT_EQ(rig.desktop.boxes[0].text, "I/O-Fehler 28");
    EXPECT_TRUE(rig.st().Logging);
    ASSERT_FALSE(rig.view.rx.lines.empty());
    EXPECT_EQ(rig.view.rx.lines.back(), "");
}

// After the one box, panel 3 keeps counting the lines not written, stderr
// has the system's words, and once the disk takes lines again panel 3
// names the log again.
TEST(Receive, FullDiskKeepsShowingUntilTheDiskTakesLinesAgain) {
    ConnectedRig rig;
    const std::string path = ::testing::TempDir() + "pilotrix_full_panel_" + std::to_string(::getpid());
    ASSERT_TRUE(rig.st().LogFile.Rewrite(path));
    rig.st().Logging = true;
    rig.st().LogFileName = path;
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    const Bytes line = "S1130000" + std::string(40, 'F') + "\r\n";
    Bytes many;  // more than the buffer keeps for a later try
    for (int i = 0; i < 100000; ++i) many += line;
    rig.Receive(many);
    const Bytes p3 = rig.view.Status(3);
    EXPECT_EQ(p3.rfind("Logfile: ", 0), 0u) << p3;
    EXPECT_NE(p3.find(" lines not written (No space left on device)"), Bytes::npos) << p3;
    const long before = std::stol(p3.substr(9));
    rig.Receive(line + line);
    EXPECT_EQ(std::stol(rig.view.Status(3).substr(9)), before + 2);
    EXPECT_EQ(rig.desktop.errorLines,
              std::vector<Bytes>{"pilotrix: log file " + path + ": I/O-Fehler 28 (No space left on device)"});
    // The disk takes lines again: the file itself behind the descriptor,
    // where /dev/full was.
    const int real = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(real, 0);
    ASSERT_TRUE(testfiles::PutInPlaceOf("/dev/full", real));
    ::close(real);
    rig.loop.advanceBy(2000);  // the quiet flush
    EXPECT_EQ(rig.view.Status(3), "Logfile:" + path);
    rig.form->CloseLogFileClick();
    std::remove(path.c_str());
}

// Panel 3 counts the lines a full disk really cost: those the buffer keeps
// for a later try reach the file once the disk takes lines again, and
// are not among them. Whatever the count, it is what the file lacks.
struct FullDiskCase {
    const char* name;
    int lines;
    std::size_t length;  // of each line
    bool allKept;        // within what the buffer keeps
};
void PrintTo(const FullDiskCase& c, std::ostream* o) { *o << c.name; }

class FullDiskCount : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskCount, CountsOnlyTheLinesTheFileNeverGets) {
    const FullDiskCase& c = GetParam();
    ConnectedRig rig;
    const std::string path = ::testing::TempDir() + "pilotrix_full_count_" + c.name + "_" + std::to_string(::getpid());
    ASSERT_TRUE(rig.st().LogFile.Rewrite(path));
    rig.st().Logging = true;
    rig.st().LogFileName = path;
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    std::vector<Bytes> sent;
    Bytes stream;
    for (int i = 0; i < c.lines; ++i) {
        Bytes l = std::to_string(i) + ":";
        l.resize(c.length, static_cast<char>('a' + i % 26));
        stream += l + "\r\n";
        sent.push_back(std::move(l));
    }
    for (std::size_t at = 0; at < stream.size(); at += 65536) rig.Receive(BytesView(stream).substr(at, 65536));
    const Bytes p3 = rig.view.Status(3);
    ASSERT_EQ(p3.rfind("Logfile: ", 0), 0u) << p3;
    ASSERT_NE(p3.find(" not written (No space left on device)"), Bytes::npos) << p3;
    const long lost = std::stol(p3.substr(9));
    EXPECT_EQ(lost == 0, c.allKept) << p3;

    // Space again: the file itself behind the descriptor.
    const int real = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(real, 0);
    ASSERT_TRUE(testfiles::PutInPlaceOf("/dev/full", real));
    ::close(real);
    rig.loop.advanceBy(2000);  // the quiet flush
    EXPECT_EQ(rig.view.Status(3), "Logfile:" + path);
    rig.form->CloseLogFileClick();

    // The file: lines sent, in their order, all but the lost ones.
    const Bytes got = ReadFile(path);
    std::size_t inFile = 0, next = 0;
    for (std::size_t at = 0; at < got.size();) {
        const std::size_t end = got.find("\r\n", at);
        ASSERT_NE(end, Bytes::npos);
        const Bytes l = got.substr(at, end - at);
        while (next < sent.size() && sent[next] != l) ++next;
        ASSERT_LT(next, sent.size()) << "a line not sent, or out of order, at byte " << at;
        ++next;
        ++inFile;
        at = end + 2;
    }
    EXPECT_EQ(static_cast<long>(sent.size() - inFile), lost);
    std::remove(path.c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, FullDiskCount, ::testing::Values(
    FullDiskCase{"kept_in_the_buffer", 3000, 48, true},
    FullDiskCase{"past_what_the_buffer_keeps", 100000, 48, false},
    FullDiskCase{"long_lines_past_it", 5, 1500000, false}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A slow kit's lines reach the disk within about a second, in the log and
// in the capture, long before a buffer fills or the file is closed.
TEST(Receive, QuietLinesReachTheDiskWithinASecond) {
    ConnectedRig rig;
    const std::string dir = ::testing::TempDir() + "pilotrix_quiet_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string log = dir + "/log.txt", capture = dir + "/prxtmp.txt";
    ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
    rig.st().Logging = true;
    rig.desktop.programPath = dir + "/pilotrix";
    rig.form->UploadClick();
    ASSERT_TRUE(rig.st().Uploading);
    rig.Receive("first\r");
    rig.loop.advanceBy(1000);
    EXPECT_EQ(ReadFile(log), "first\r\n");
    EXPECT_EQ(ReadFile(capture), "first\r\n");
    rig.loop.advanceBy(4000);
    rig.Receive("second\r");
    rig.loop.advanceBy(400);
    rig.Receive("third\r");
    rig.loop.advanceBy(600);  // a second after the first of them
    EXPECT_EQ(ReadFile(log), "first\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(ReadFile(capture), "first\r\nsecond\r\nthird\r\n");
    rig.form->CloseLogFileClick();
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Text without CR, tab or backspace, different at every offset a view
// could wrongly start from.
Bytes LineText(std::size_t n, std::uint32_t seed) {
    Bytes s(n, ' ');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>('!' + (x >> 24) % 94);
    }
    return s;
}

// Kept lines hold at most the view's byte bound, the oldest leave first;
// the line count goes on as before.
TEST(Receive, KeptLinesStayWithinTheViewsByteBound) {
    ConnectedRig rig;
    const Bytes line(1u << 20, 'x');
    for (int i = 0; i < 30; ++i) {
        const Bytes text = line + std::to_string(i) + "\r\n";
        for (std::size_t at = 0; at < text.size(); at += 2048) rig.Receive(BytesView(text).substr(at, 2048));
        EXPECT_LE(rig.view.rx.HeldBytes(), ReceiveView::kMaxBytes);
    }
    EXPECT_EQ(rig.st().RxLineCount, 31);  // the first line counted when it began, as ever
    const auto& kept = rig.view.rx.lines;
    ASSERT_GE(kept.size(), 7u);
    EXPECT_LT(kept.size(), 30u);
    EXPECT_EQ(kept.back(), "");
    EXPECT_TRUE(kept[kept.size() - 2] == line + "29");
    EXPECT_TRUE(kept.front() == line + std::to_string(30 - static_cast<int>(kept.size()) + 1));
}

struct LongCase {
    const char* name;
    std::size_t length;      // of the text received
    std::size_t chunk;       // received in pieces of this size
    std::size_t backspaces;  // then so many backspaces
};
void PrintTo(const LongCase& c, std::ostream* o) { *o << c.name; }

class LongLine : public ::testing::TestWithParam<LongCase> {};

// The view shows at most the bound of a line, its tail, and at least half
// the bound once past it; the log gets the whole line; a CR after it starts
// an ordinary line.
TEST_P(LongLine, ViewShowsTheTailLogGetsTheWhole) {
    const LongCase& c = GetParam();
    constexpr std::size_t kBound = LineAssembly::kViewLine;
    ConnectedRig rig;
    std::string log = ::testing::TempDir() + "pilotrix_long_" + c.name + "_" + std::to_string(::getpid()) + ".log";
    ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
    rig.st().Logging = true;
    const Bytes text = LineText(c.length, static_cast<std::uint32_t>(c.length));
    for (std::size_t at = 0; at < text.size(); at += c.chunk) rig.Receive(text.substr(at, c.chunk));
    if (c.backspaces > 0) rig.Receive(Bytes(c.backspaces, '\b'));
    const Bytes line = text.substr(0, text.size() - std::min(c.backspaces, text.size()));
    // What the log holds of the line's start, then the tail assembly keeps.
    EXPECT_EQ(rig.st().PartialLine.Length(), line.size());
    EXPECT_TRUE(testfiles::HeldLine(rig.st().PartialLine, rig.st().LogFile) == line);
    EXPECT_LE(rig.st().PartialLine.size(), 2 * kBound + std::max(c.chunk, c.backspaces));

    // A tail of the line, then the marker.
    auto isShownTail = [&](const Bytes& shown) {
        if (line.size() <= kBound) return shown == line;
        return shown.size() <= kBound && shown.size() >= kBound / 2 &&
               line.compare(line.size() - shown.size(), shown.size(), shown) == 0;
    };
    ASSERT_EQ(rig.view.rx.lines.size(), 1u);
    const Bytes& last = rig.view.rx.lines[0];
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), M[0]);
    EXPECT_TRUE(isShownTail(last.substr(0, last.size() - 1))) << last.size() << " bytes shown of " << line.size();
    EXPECT_EQ(rig.st().RxLineCount, 1);

    rig.Receive("\r\nnext\r\n");
    ASSERT_EQ(rig.view.rx.lines.size(), 3u);
    EXPECT_TRUE(isShownTail(rig.view.rx.lines[0])) << rig.view.rx.lines[0].size() << " bytes shown";
    EXPECT_EQ(rig.view.rx.lines[1], "next");
    EXPECT_EQ(rig.view.rx.lines[2], "");
    EXPECT_EQ(rig.st().RxLineCount, 3);  // the unfinished line counted when it began
    EXPECT_EQ(rig.view.Status(1), "3 lines");
    EXPECT_EQ(rig.st().PartialLine, "");
    rig.form->CloseLogFileClick();
    const Bytes logged = ReadFile(log);
    EXPECT_EQ(logged.size(), line.size() + 2 + 6);
    EXPECT_TRUE(logged == line + "\r\n" + "next\r\n");
    std::remove(log.c_str());
}

constexpr std::size_t kB = LineAssembly::kViewLine;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LongLine, ::testing::Values(
    LongCase{"fits_the_bound", kB, 2048, 0},
    LongCase{"one_past_the_bound", kB + 1, 2048, 0},
    LongCase{"several_bounds_long", 3 * kB + 12345, 2048, 0},
    LongCase{"in_large_pieces", 2 * kB + 7, kB / 2 + 3, 0},
    LongCase{"backspaces_into_the_hidden_part", kB + kB / 2, 65536, kB},
    LongCase{"backspaces_within_the_shown_tail", 2 * kB, 65536, 1000}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The log closed while a long line is still coming ends at its last
// whole line, though part of the long one had gone to the disk ahead.
TEST(LongLine, LogClosedBeforeTheLineEndsHoldsOnlyWholeLines) {
    ConnectedRig rig;
    std::string log = ::testing::TempDir() + "pilotrix_long_closed_" + std::to_string(::getpid()) + ".log";
    ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
    rig.st().Logging = true;
    rig.Receive("whole\r\n");
    const Bytes text = LineText(3u << 20, 3);
    for (std::size_t at = 0; at < text.size(); at += 2048) rig.Receive(text.substr(at, 2048));
    EXPECT_GT(Exists(log) ? ReadFile(log).size() : 0, std::size_t{1} << 20);  // it did go ahead
    rig.form->CloseLogFileClick();
    EXPECT_EQ(ReadFile(log), "whole\r\n");
    std::remove(log.c_str());
}

// A long line arrives while the view belongs to someone else for a moment
// (Clear): what follows shows as a line of its own, bounded like any.
TEST(LongLine, ClearedViewDuringALongLineTakesUpAfresh) {
    ConnectedRig rig;
    const Bytes text = LineText(LineAssembly::kViewLine + 100, 7);
    rig.Receive(text);
    rig.form->ClrInMemoClick();
    rig.Receive("tail\r");
    EXPECT_EQ(rig.view.rx.lines, (std::vector<Bytes>{"...", "tail", ""}));
}

}  // namespace
