/*
 * Runs downloads, flash programming and Go end to end on a simulated serial line, then checks the
 * bytes sent, the status panels and the state left behind. A test writes a small program file,
 * starts the work through a rig, moves the rig's loop forward with advanceBy and compares.
 * DownloadRig picks the file in the dialog, while JobRig takes it on the command line. SimKit
 * plays the faults a table row asks for; AckingLine replaces it where any text must be accepted or
 * one flash phase must be refused. Expected times are milliseconds of the rig's loop, so a check
 * holds only after enough of them have been advanced.
 */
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

TEST(Download, ThreeLinesAgainstTheKit) {
    DownloadRig rig;
    auto lines = ThreeRecords();
    std::string file = WriteFile("three.mhx", Join(lines));
    rig.Load(file);
    rig.loop.advanceBy(3000);
    // Each line and its CR reach the kit as two separate chunks, so the list alternates between
    // them. The first ESC comes before the command word, the last one closes the download.
    std::vector<Bytes> expected = {ESC, "HEXDWL", CR, lines[0], CR, lines[1], CR, lines[2], CR, ESC};
    EXPECT_EQ(rig.kit->fed, expected);
    EXPECT_EQ(rig.kit->monitor().downloadLines(), 3);
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_EQ(
        rig.view.PanelHistory(0),
        (std::vector<Bytes>{"Starterkit16 : no Tx delay ", "Connected", "Ready", "Send HEXDWL...", "HEXDWL accepted",
                            "loading first line", "loading line 2", "loading line 3", "Download completed."}));
    EXPECT_EQ(rig.view.Status(3), "File:" + file);
    EXPECT_TRUE(rig.view.Enabled(Ctl::gobtn));
    EXPECT_TRUE(rig.view.Enabled(Ctl::Relbtn));
    EXPECT_TRUE(rig.view.Enabled(Ctl::FileReload));
    EXPECT_EQ(rig.view.WindowCaption(), "Velmora Starterkit Pilotrix " + file);
    EXPECT_FALSE(rig.view.gauge.visible);
    EXPECT_TRUE(rig.view.Visible(Ctl::ClrInMemo));
    EXPECT_EQ(rig.view.gauge.kind, GaugeKind::gkHorizontalBar);
    EXPECT_EQ(rig.view.gauge.color, 0xFF0000u);
    ASSERT_FALSE(rig.view.gauge.progressHistory.empty());
    EXPECT_EQ(rig.view.gauge.progressHistory.back(), 100);
    // The third ACK came with the sequencer idle: the terminal ignored it.
    for (auto& l : rig.view.rx.lines) EXPECT_EQ(l.find('\x06'), Bytes::npos);
    EXPECT_EQ(rig.filebox.shown.at(0).filterIndex, 2);
    EXPECT_EQ(rig.filebox.shown.at(0).title, "Download to Starterkit");
}

TEST(Download, ProgressIsTruncatedTowardZero) {
    DownloadRig rig;
    // Takes over port.onSend from the rig's own kit. Declared after the rig so that it is
    // destroyed first: its destructor still writes to the rig's port.
    AckingLine kit(rig);
    std::string file = WriteFile("22.mhx", "123456789\r\n123456789\r\n");  // 22 bytes
    rig.Load(file);
    rig.loop.advanceBy(3000);
    // With 22 bytes only a count of 20 can show 90: 20 * 100 / 22 is 90.9, which is cut to 90
    // where rounding would give 91.
    EXPECT_EQ(rig.view.gauge.progressHistory, (std::vector<int>{0, 90, 100}));
}

// One program file and the chunks it must turn into. The table covers what ends a line (CR, LF or
// the CR LF pair), what ends the file (Ctrl-Z or its end) and how the download then completes.
struct ReadCase {
    const char* name;
    Bytes content;
    // An empty file still sends one line, an empty one, so its row holds {""} and not {}.
    std::vector<Bytes> lines;  // as sent, each followed by a CR of its own
    // True in exactly the rows that send two lines or more. Completion B enables the Go button and
    // acts on -R and -C; completion A does neither, though it too sends the closing ESC and closes
    // the file.
    bool completionB;          // else completion A
};

class FileReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileReading, LinesSentAndHowTheDownloadCompletes) {
    const ReadCase& c = GetParam();
    // Both switches are given in every row, so that a Go sent or a window closed tells completion
    // B from completion A.
    DownloadRig rig({"1", "-R", "-C"});
    // AckingLine answers each CR without looking at the text before it, so lines such as "a",
    // which are no S-records, get through to the end.
    AckingLine kit(rig);
    std::string file = WriteFile(std::string(c.name) + ".mhx", c.content);
    rig.Load(file);
    rig.loop.advanceBy(5000);
    // For "a\n\rb\r\n" the LF ends "a", the CR after it ends an empty line and CR LF ends "b". The
    // chunks are then ESC, HEXDWL, CR, a, CR, CR, b, CR, ESC.
    std::vector<Bytes> expected = {ESC, "HEXDWL", CR};
    for (auto& l : c.lines) {
        if (!l.empty()) expected.push_back(l);  // an empty line is its CR alone
        expected.push_back(CR);
    }
    expected.push_back(ESC);
    if (c.completionB) {  // -R: Go follows
        // Go opens with an ESC of its own, so a run after completion B shows two in a row: the one
        // closing the download and this one.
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
    ReadCase{"lf_only_ends_lines", "a\nb\nc\n", {"a", "b", "c"}, true},
    ReadCase{"two_lines", "a\r\nb\r\n", {"a", "b"}, true},
    ReadCase{"cr_only_ends", "a\rb\r", {"a", "b"}, true},
    ReadCase{"cr_lf_and_lone_lf_mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}, true},
    ReadCase{"lf_cr_is_two_ends", "a\n\rb\r\n", {"a", "", "b"}, true},
    ReadCase{"empty_line_inside", "a\r\n\r\nb\r\n", {"a", "", "b"}, true},
    ReadCase{"ctrl_z_ends_the_file", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}, true},
    ReadCase{"ctrl_z_at_line_start", "a\r\n\x1a" "b\r\n", {"a"}, false},
    ReadCase{"line_of_300", "x\r\n" + Bytes(300, 'S') + "\r\n", {"x", Bytes(300, 'S')}, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

struct FaultCase {
    // Doubles as the test's name and the program file's name, so it must be unique in the table
    // and hold only letters, digits and underscores.
    const char* name;
    kit::Faults faults;
    // Long enough for the row's outcome to settle. The rows where the kit falls silent after a
    // line get 60 s.
    std::int64_t runMs;
    Bytes panel0;
    int state;
    // True in the rows where the answer to HEXDWL is not taken: the program sends ESC as its last
    // chunk. After a wrong line answer or a time-out, ESC is not the last thing the kit sees.
    bool escAfterAbort;
    // Only a time-out while waiting for a line's answer leaves the file open. With no answer to
    // the command the file is not open, and a loading error closes it.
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
    // Stops the test here if the kit got nothing, since back() on an empty vector is undefined.
    ASSERT_FALSE(rig.kit->fed.empty());
    EXPECT_EQ(rig.kit->fed.back() == ESC, c.escAfterAbort) << rig.kit->fed.back();
    EXPECT_EQ(rig.st().DownloadFile.IsOpen(), c.fileOpen);
    EXPECT_FALSE(rig.view.Enabled(Ctl::gobtn));
}

// Builds a Faults with one or two fields changed, so a table row names just the fault it plays.
// The parameter is a plain function pointer, which a lambda converts to only if it captures
// nothing.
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
    // Every line has a time-out, the first one too; it leaves the file open.
    FaultCase{"silent_after_first_line", F([](kit::Faults& f) { f.silentFromLine = 1; }), 60000,
              "No response from Starterkit ... !", 0, false, true},
    FaultCase{"silent_after_second_line", F([](kit::Faults& f) { f.silentFromLine = 2; }), 60000,
              "No response from Starterkit ... !", 0, false, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The last line's answer is judged like every other: only its ACK completes
// the download, and the closing ESC and Go follow that ACK. A refusal, no
// answer, or an erase that never ends fails the job, and nothing more goes
// to the kit after the line.
struct LastLineCase {
    const char* name;
    kit::Faults faults;
    // The sign also decides what else is expected: from 0 up the download completes and Go is
    // sent, while -1 means neither happens and the last line stays the last thing sent.
    std::int64_t ackAfterMs;  // when the last ACK comes after the last line; -1: never
    int status;
    Bytes panel0;
    // The path holds the process id and so is not known when the table is written; the test puts
    // it in place of $F.
    Bytes line;  // on stderr after "pilotrix: ", $F the file; empty: none
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages. Without it, a struct with no printer is shown as raw bytes.
void PrintTo(const LastLineCase& c, std::ostream* o) { *o << c.name; }

class LastLine : public ::testing::TestWithParam<LastLineCase> {};

TEST_P(LastLine, JudgedLikeEveryOther) {
    const LastLineCase& c = GetParam();
    const auto lines = ThreeRecords();
    const std::string file = WriteFile(std::string("last_") + c.name + ".mhx", Join(lines));
    // The file comes on the command line, so there is no Load here. The kit is already on the line
    // when Start is called.
    JobRig r({"1", "-R", "-C"}, file, c.faults);
    r.Start();
    // Must outlast the longest wait in the table, the 30 s allowed to a kit that said it was
    // erasing and then went quiet.
    r.loop.advanceBy(60000);
    EXPECT_TRUE(r.view.closed);
    EXPECT_EQ(r.form->ExitStatus(), c.status);
    Bytes line = c.line;
    // Replaces the first $F only; no row has more than one.
    if (const auto at = line.find("$F"); at != Bytes::npos) line.replace(at, 2, file);
    // A row without a line expects stderr to stay empty, not merely to lack an error about the
    // kit.
    EXPECT_EQ(r.desktop.errorLines, line.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{"pilotrix: " + line});
    EXPECT_EQ(r.view.Status(0), c.panel0);
    EXPECT_EQ(Contains(r.view.PanelHistory(0), "Download completed."), c.ackAfterMs >= 0);
    EXPECT_EQ(Contains(r.kit->fed, "g"), c.ackAfterMs >= 0);
    // port.sent holds a line and its CR as one entry, unlike the kit's fed, so the search is for
    // the two joined.
    const std::int64_t lastAt = r.SentAt(lines[2] + CR);
    ASSERT_GE(lastAt, 0);
    if (c.ackAfterMs < 0) {
        ASSERT_FALSE(r.port.sent.empty());
        // No ESC and no Go may follow a last line that was refused or left unanswered.
        EXPECT_EQ(r.port.sent.back().bytes, lines[2] + CR);
    } else {
        // Searching from the last line on skips the ESC that opened the download, which would
        // otherwise be found first.
        const std::int64_t escAt = r.SentAt(ESC, lastAt);
        ASSERT_GE(escAt, 0);
        // The closing ESC may not leave before the ACK can have arrived: with 5000 ms of erasing
        // it must be at least 5000 ms behind the last line.
        EXPECT_GE(escAt - lastAt, c.ackAfterMs);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LastLine, ::testing::Values(
    LastLineCase{"acknowledged_late", F([](kit::Faults& f) { f.latencyMs = 300; }), 300,
                 exit_status::kOk, "closing Pilotrix...", ""},
    LastLineCase{"erasing_then_acknowledged", F([](kit::Faults& f) { f.eraseLine = 3; f.eraseLineMs = 5000; }), 5000,
                 exit_status::kOk, "closing Pilotrix...", ""},
    LastLineCase{"refused", F([](kit::Faults& f) { f.wrongAnswerLine = 3; }), -1,
                 exit_status::kLoading, "ABORT - LOADING ERROR !",
                 "$F: ABORT - LOADING ERROR ! (line 3 answered \"\\x15\"); check that the file is meant for this kit "
                 "and intact"},
    LastLineCase{"two_acks", F([](kit::Faults& f) { f.doubleAckLine = 3; }), -1,
                 exit_status::kLoading, "ABORT - LOADING ERROR !",
                 "$F: ABORT - LOADING ERROR ! (line 3 answered \"\\x06\\x06\"); check that the file is meant for this kit "
                 "and intact"},
    LastLineCase{"unanswered", F([](kit::Faults& f) { f.silentFromLine = 3; }), -1,
                 exit_status::kNoAnswer, "No response from Starterkit ... !",
                 "COM1: No response from Starterkit ... ! (no answer to line 3 of $F; check the cable and the baud rate)"},
    LastLineCase{"erasing_then_silent", F([](kit::Faults& f) { f.eraseLine = 3; f.eraseLineMs = 120000; }), -1,
                 exit_status::kNoAnswer, "No response from Starterkit ... !",
                 "COM1: No response from Starterkit ... ! (no answer to line 3 of $F for 30 s after the kit said it "
                 "was erasing)"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// While the kit erases ("E") the answer's second is suspended; 30 s
// without a byte from it end the wait all the same.
TEST(Download, EraseSuspendsTheTimeoutUpTo30Seconds) {
    // 29000 and 31000 lie on either side of the 30 s limit. At 31000 the wait ends one second
    // before the kit's ACK would come.
    for (const int eraseMs : {5000, 29000, 31000}) {
        SCOPED_TRACE(eraseMs);
        kit::Faults f;
        f.eraseLine = 2;
        f.eraseLineMs = eraseMs;
        DownloadRig rig({"1"}, kit::Family::Bits16, f);
        auto lines = ThreeRecords();
        rig.Load(WriteFile("erase.mhx", Join(lines)));
        // Past the ordinary one-second time-out yet short of the shortest erase, so the download
        // must still be waiting here.
        rig.loop.advanceBy(3000);
        EXPECT_EQ(rig.view.Status(0), "Erasing in Progress...!");
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::SendingLines);
        // Counted on top of the 3000 ms already gone: the 31000 case has then run 36000 ms, which
        // takes in the whole 30 s limit.
        rig.loop.advanceBy(eraseMs + 2000);
        if (eraseMs < 30000) {
            EXPECT_EQ(rig.view.Status(0), "Download completed.");
            EXPECT_TRUE(rig.view.Enabled(Ctl::gobtn));
        } else {
            EXPECT_EQ(rig.view.Status(0), "No response from Starterkit ... !");
            EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
        }
    }
}

// A line time-out leaves the file open and part read. Reload must not go on from that position but
// send the file again from the top.
TEST(Download, TimedOutFileIsReadAgainFromItsFirstLine) {
    kit::Faults f;
    f.silentFromLine = 2;
    DownloadRig rig({"1"}, kit::Family::Bits16, f);
    auto lines = ThreeRecords();
    std::string file = WriteFile("again.mhx", Join(lines));
    rig.Load(file);
    rig.loop.advanceBy(5000);
    ASSERT_TRUE(rig.st().DownloadFile.IsOpen());
    // The silent kit leaves the line before AckingLine takes it over, so the two are never
    // attached together.
    rig.kit.reset();
    AckingLine kit(rig);
    rig.form->FileReloadClick();
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::Download);
    rig.loop.advanceBy(5000);
    // AckingLine records from its construction on, so sends holds the reload alone and nothing of
    // the download that timed out.
    EXPECT_EQ(kit.sends, (std::vector<Bytes>{ESC, "HEXDWL", CR, lines[0], CR, lines[1], CR, lines[2], CR, ESC}));
}

TEST(Download, MissingFileOrFolderIsReportedWhenTheKitAccepts) {
    // A path that was never created and one that is a directory must end alike. The file is opened
    // only once HEXDWL is accepted, so the kit has already been sent the command by then.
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
    // Mode 0444 grants reading only, so for an ordinary user this passes only if the program opens
    // the file without asking for write access.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    rig.Load(file);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

struct AbortCase {
    const char* name;
    std::int64_t at;  // ms after Load has sent the command word
    // Before the command is answered no file is open yet, and the abort reports that. It still
    // sends ESC and enables the buttons as an abort between lines does.
    Bytes panel0;
};

class UserAbort : public ::testing::TestWithParam<AbortCase> {};

TEST_P(UserAbort, ConfirmedAbort) {
    const AbortCase& c = GetParam();
    kit::Faults f;
    // Slow answers hold each phase open. At 10 ms the command's answer is still due; at 500 ms it
    // has come at about 400 and the first line waits for its own.
    f.latencyMs = 400;
    DownloadRig rig({"1"}, kit::Family::Bits16, f);
    rig.Load(WriteFile(std::string(c.name) + ".mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(c.at);
    // Read before the click because the abort changes it; the check below proves that the click
    // really came during a download.
    const DownloadPhase state = rig.st().DownloadState;
    // Queued before the click, which asks its question and reads the answer before it returns.
    rig.desktop.answers.push_back([] { return MsgResult::Ok; });
    // Index of the first chunk the click itself sends, which must be the ESC. at() throws if the
    // abort sent nothing.
    std::size_t sentBefore = rig.kit->fed.size();
    rig.form->DownloadClick();
    EXPECT_NE(state, DownloadPhase::Idle);
    ASSERT_FALSE(rig.desktop.boxes.empty());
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
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Download, CancelledAbortLetsItGoOn) {
    DownloadRig rig;
    rig.Load(WriteFile("cancel.mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(690);
    // Cancel at the busy question must leave the download untouched, so it runs on to its normal
    // end.
    rig.desktop.answers.push_back([] { return MsgResult::Cancel; });
    rig.form->FileReloadClick();  // Reload while busy asks too
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

struct CloseCase {
    const char* name;
    std::vector<Bytes> params;
    // Only the end of the panel's history is compared, so texts shown earlier in the download do
    // not matter to a row.
    std::vector<Bytes> tail;  // last panel 0 texts
    bool goSent;
};

class CommandLineEnd : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CommandLineEnd, RunAndClose) {
    const CloseCase& c = GetParam();
    // The rig takes -C out of the parameters and sets CloseAfterDownload after Start, because no
    // program file is on this command line.
    DownloadRig rig(c.params);
    rig.Load(WriteFile(std::string(c.name) + ".mhx", Join(ThreeRecords())));
    rig.loop.advanceBy(5000);
    auto p0 = rig.view.PanelHistory(0);
    // Guards the iterator arithmetic below, which would step before begin() if the history were
    // shorter than the tail.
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
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Flash, TwoPhasesThroughTheReload) {
    // One Load must bring both phases: the end of HEXDWL1 starts HEXDWL2 through the reload, with
    // no second click from the test.
    DownloadRig rig({"1", "-F", "-R", "-C"});
    auto lines = ThreeRecords();
    rig.Load(WriteFile("flash.mhx", Join(lines)));
    rig.loop.advanceBy(10000);
    int words1 = std::count(rig.kit->fed.begin(), rig.kit->fed.end(), "HEXDWL1");
    int words2 = std::count(rig.kit->fed.begin(), rig.kit->fed.end(), "HEXDWL2");
    // Exactly one of each word: the end of the second phase must not set off a third pass.
    // FlashPhase is then back at 1, ready for the next file.
    EXPECT_EQ(words1, 1);
    EXPECT_EQ(words2, 1);
    EXPECT_EQ(rig.st().FlashPhase, 1);
    EXPECT_EQ(rig.view.Status(3), "Flash programming mode");
    EXPECT_EQ(rig.view.gauge.kind, GaugeKind::gkPie);
    EXPECT_EQ(rig.view.gauge.color, 0xFF0000u);  // HEXDWL2's red pie
    // After phase 2, and only then, -R runs the program and -C ends Pilotrix.
    EXPECT_TRUE(rig.view.closed);
    EXPECT_EQ(std::count(rig.kit->fed.begin(), rig.kit->fed.end(), "g"), 1);
    const auto go = std::find(rig.kit->fed.begin(), rig.kit->fed.end(), "g");
    // Both iterators come from the same vector, so a positive distance means that Go was sent
    // after the second command word.
    EXPECT_GT(go - std::find(rig.kit->fed.begin(), rig.kit->fed.end(), "HEXDWL2"), 0);
    auto p3 = rig.view.PanelHistory(3);
    EXPECT_TRUE(Contains(p3, "Checking and erasing sectors..."));
    EXPECT_TRUE(Contains(p3, "Programming flash memory..."));
}

// A failed phase is the one the next reload repeats: after HEXDWL1 fails it sends HEXDWL1 again,
// after HEXDWL2 fails it sends HEXDWL2 and does not erase anew.
TEST(Flash, FailureInEachPhaseRepeatsThatPhase) {
    struct Case {
        Bytes failingWord;
        int failingLine;
        int phaseAfter;
        Bytes panel3;
        Bytes nextWord;
    };
    for (const Case& c : {Case{"HEXDWL1", 2, 1, "Flash programming FAILED !", "HEXDWL1"},
                          Case{"HEXDWL2", 2, 2, "Programming flash memory...", "HEXDWL2"},
                          // The last line refused: no second phase, no completion.
                          Case{"HEXDWL1", 3, 1, "Flash programming FAILED !", "HEXDWL1"},
                          Case{"HEXDWL2", 3, 2, "Programming flash memory...", "HEXDWL2"}}) {
        SCOPED_TRACE(c.failingLine);
        DownloadRig rig({"1", "-F"});
        AckingLine kit(rig, c.failingWord, c.failingLine);
        rig.Load(WriteFile("flashfail.mhx", Join(ThreeRecords())));
        rig.loop.advanceBy(10000);
        EXPECT_EQ(rig.view.Status(0), "ABORT - LOADING ERROR !") << c.failingWord;
        EXPECT_EQ(rig.st().FlashPhase, c.phaseAfter) << c.failingWord;
        EXPECT_EQ(rig.view.Status(3), c.panel3) << c.failingWord;
        // With the list emptied, the reload's ESC is entry 0 and its command word entry 1. Both go
        // out within the click, so the loop is not advanced before the check.
        kit.sends.clear();
        rig.form->FileReloadClick();
        ASSERT_GE(kit.sends.size(), 2u);
        EXPECT_EQ(kit.sends[1], c.nextWord);
    }
}

// The second phase starts only once the first phase's last line is
// acknowledged, however long the kit erases before its ACK.
TEST(Flash, SecondPhaseFollowsTheFirstPhasesLastAck) {
    kit::Faults f;
    f.eraseLine = 3;
    f.eraseLineMs = 5000;
    const auto lines = ThreeRecords();
    JobRig r({"1", "-F", "-C"}, WriteFile("flash_last_ack.mhx", Join(lines)), f);
    r.Start();
    r.loop.advanceBy(30000);
    EXPECT_TRUE(r.view.closed);
    EXPECT_EQ(r.form->ExitStatus(), exit_status::kOk);
    // SentAt returns the first match, which is the first phase's sending; the second phase sends
    // the same bytes again later.
    const std::int64_t phase1Last = r.SentAt(lines[2] + CR);
    ASSERT_GE(phase1Last, 0);
    // Searched from the first phase's last line on, so a HEXDWL2 sent too early is not found and
    // the result is -1.
    const std::int64_t phase2 = r.SentAt("HEXDWL2", phase1Last);
    ASSERT_GE(phase2, 0);
    // The closing ESC goes with the ACK; the reload's ESC and the command
    // word follow it.
    EXPECT_EQ(r.SentAt(ESC, phase1Last) - phase1Last, 5000);
    EXPECT_GE(phase2 - phase1Last, 5000);
    EXPECT_GE(r.SentAt(lines[2] + CR, phase2), 0);  // the second phase sent the file whole
    EXPECT_EQ(r.st().FlashPhase, 1);
    EXPECT_EQ(r.view.Status(3), "Flash programming mode");
}

TEST(Go, WaitsFor8BitKitAndOthers) {
    // The waits are the gaps between chunks, not times from the click. For -SK8 ESC goes at 0, CR
    // at 900, "g" at 1800 and the last CR at 2600; for -SK16 they go at 0, 100, 200 and 300.
    for (auto [kitParam, waits] :
         {std::pair<Bytes, std::vector<int>>{"-SK8", {900, 900, 800}}, {"-SK16", {100, 100, 100}}}) {
        DownloadRig rig({"1", kitParam});
        rig.loop.advanceBy(1000);
        std::int64_t t0 = rig.loop.nowMs();
        // The click runs its waits itself and returns after the last CR, which is why nothing
        // advances the loop before the chunks are read.
        rig.form->gobtnClick();
        std::vector<std::pair<std::int64_t, Bytes>> sent;
        // Leaves out what was sent while the program started and makes the times relative to the
        // click.
        for (auto& s : rig.port.sent)
            if (s.t >= t0) sent.emplace_back(s.t - t0, s.bytes);
        EXPECT_EQ(sent,
                  (std::vector<std::pair<std::int64_t, Bytes>>{
                      {0, ESC}, {waits[0], CR}, {waits[0] + waits[1], "g"}, {waits[0] + waits[1] + waits[2], CR}}))
            << kitParam;
        EXPECT_EQ(rig.form->Timer3().Interval(), 680);
        EXPECT_EQ(rig.view.Status(0), "program executed");
    }
}

// The program ending under a download (a signal, the display lost) ends
// it for good: the file is let go and no time-out reports the kit it left,
// whether it waited for the command's answer or for a line's.
TEST(DownloadEnd, ProgramEndingStopsTheTimeOutAndLetsTheFileGo) {
    // 0 keeps the kit from answering the command at all; 2 lets it answer the command and stops it
    // once lines are being sent. The two reach the two kinds of wait.
    for (int silentFrom : {0, 2}) {
        kit::Faults f;
        if (silentFrom == 0) f.noAnswer = true;
        else f.silentFromLine = silentFrom;
        DownloadRig rig({"1"}, kit::Family::Bits16, f);
        rig.Load(WriteFile("ending.mhx", Join(ThreeRecords())));
        // Early enough that the time-out is still running, which the two asserts below confirm
        // before the program is ended.
        rig.loop.advanceBy(300);
        ASSERT_EQ(rig.st().DownloadState, silentFrom == 0 ? DownloadPhase::AwaitingEcho : DownloadPhase::SendingLines);
        ASSERT_TRUE(rig.form->Timer1().Enabled());
        const Bytes shown = rig.view.Status(0);
        const std::size_t beeps = rig.desktop.beeps.size();
        rig.form->EndNow();
        // Longer than both the one-second answer limit and the 30 s erase limit, so a timer left
        // running would have shown its message and changed the panel.
        rig.loop.advanceBy(40000);
        EXPECT_FALSE(rig.form->Timer1().Enabled());
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
        EXPECT_FALSE(rig.st().DownloadFile.IsOpen());
        EXPECT_EQ(rig.view.Status(0), shown) << silentFrom;
        EXPECT_EQ(rig.desktop.beeps.size(), beeps);
        EXPECT_TRUE(rig.desktop.errorLines.empty());
    }
}

}  // namespace
