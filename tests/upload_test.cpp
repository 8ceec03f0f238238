#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

// The disk's confirmation of a file, counted, and made to fail on demand: a
// disk that cannot confirm the data (a network file system, a quota) is
// rare and cannot be had in a test.
namespace {
std::atomic<int> gFsyncCalls{0};
std::atomic<int> gFsyncError{0};
}  // namespace

extern "C" int fsync(int fd) {
    ++gFsyncCalls;
    if (const int e = gFsyncError.load()) {
        errno = e;
        return -1;
    }
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

// A connected program whose own directory is a fresh temporary folder.
struct Capture : SimRig {
    Capture() : SimRig({"1"}) {
        dir = ::testing::TempDir() + "pilotrix_up_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        ::mkdir(dir.c_str(), 0700);
        desktop.programPath = dir + "/pilotrix";
        tmp = dir + "/prxtmp.txt";
        Start();
    }
    ~Capture() { std::system(("rm -rf '" + dir + "'").c_str()); }
    void Automatic(CaptureMode mode, Bytes start = "S0", Bytes stop = "S8") {
        st().UploadMode = mode;
        st().StartSequence = start;
        st().StopSequence = stop;
    }
    // The rename dialog that the finish offers: cancelled, or a name.
    void RenameAnswer(std::string to = "") {
        filebox.answers.push_back([to](sim::SimFileDialog& d) {
            if (to.empty()) return false;
            d.fileName = to;
            return true;
        });
    }
    void EscConfirmed() {
        desktop.answers.push_back([] { return MsgResult::Ok; });
        Type("\x1b");
    }
    static inline int serial = 0;
    std::string dir, tmp;
};

TEST(Upload, ManualCaptureRunsPastTheStopTextUntilEsc) {
    Capture c;
    c.form->UploadClick();
    EXPECT_EQ(c.view.Status(3), "file:" + c.tmp);
    EXPECT_EQ(c.view.Status(0), "Uploading - ESC aborts !");
    EXPECT_FALSE(c.view.Enabled(Ctl::Upload));
    EXPECT_FALSE(c.view.Enabled(Ctl::Uploadsetting1));
    c.Receive("S00F0000\r\nS1130000AA\r\nS804000000\r\nafter\r\npart");
    EXPECT_TRUE(c.st().Uploading);
    EXPECT_EQ(c.view.Status(0), "Uploading 33 bytes");
    c.RenameAnswer();
    c.EscConfirmed();
    EXPECT_EQ(ReadFile(c.tmp), "S00F0000\r\nS1130000AA\r\nS804000000\r\nafter\r\n");
    EXPECT_EQ(c.st().UploadMode, CaptureMode::Manual);
    EXPECT_EQ(c.view.Status(0), "Upload finished");
    EXPECT_EQ(c.view.Status(3), "Manual upload mode");
    EXPECT_TRUE(c.view.Enabled(Ctl::Upload));
    EXPECT_EQ(c.filebox.shown.at(0).title, "rename uploadfile");
    EXPECT_EQ(c.filebox.shown.at(0).filterIndex, 5);
    EXPECT_EQ(c.st().PartialLine, "");
    ASSERT_FALSE(c.view.rx.lines.empty());
    EXPECT_EQ(c.view.rx.lines.back(), " ");
}

struct AutoCase {
    const char* name;
    CaptureMode mode;
    Bytes chunk;
    Bytes file;
    CaptureMode modeAfter;
    Bytes panel3;
    bool uploadEnabled;
};

class Automatic : public ::testing::TestWithParam<AutoCase> {};

TEST_P(Automatic, OneChunk) {
    const AutoCase& a = GetParam();
    Capture c;
    c.Automatic(a.mode);
    c.RenameAnswer();
    c.Receive(a.chunk);
    EXPECT_EQ(ReadFile(c.tmp), a.file);
    EXPECT_FALSE(c.st().Uploading);
    EXPECT_EQ(c.st().UploadMode, a.modeAfter);
    EXPECT_EQ(c.view.Status(3), a.panel3);
    EXPECT_EQ(c.view.Enabled(Ctl::Upload), a.uploadEnabled);
    EXPECT_TRUE(c.view.Enabled(Ctl::Uploadsetting1));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Automatic, ::testing::Values(
    AutoCase{"once", CaptureMode::AutoOnceIdle, "plain\rS00F00\rS1130000\rS80400\rtail\r", "S00F00\r\nS1130000\r\nS80400\r\n",
             CaptureMode::Manual, "Manual upload mode", true},
    AutoCase{"continuous", CaptureMode::AutoContinuousIdle, "plain\rS00F00\rS1130000\rS80400\rtail\r", "S00F00\r\nS1130000\r\nS80400\r\n",
             CaptureMode::AutoContinuousIdle, "Automatic upload (idle)", false},
    AutoCase{"both_texts_in_one_line", CaptureMode::AutoOnceIdle, "xS0yS8z\rnext\r", "xS0yS8z\r\n", CaptureMode::Manual, "Manual upload mode", true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A kit that ends its lines with LF alone (or LF CR) is captured line for
// line, with CR LF in the file.
TEST(Upload, LinesEndedByLfAreCapturedLineForLine) {
    for (const Bytes end : {"\n", "\n\r", "\r\n"}) {
        Capture c;
        c.Automatic(CaptureMode::AutoOnceIdle);
        c.RenameAnswer();
        c.Receive("plain" + end + "S00F00" + end + "S1130000" + end);
        c.Receive("S80400" + end + "tail" + end);
        EXPECT_EQ(ReadFile(c.tmp), "S00F00\r\nS1130000\r\nS80400\r\n");
        EXPECT_EQ(c.st().UploadMode, CaptureMode::Manual);
    }
}

TEST(Upload, ContinuousCaptureStartsAgainIntoAnEmptiedFile) {
    Capture c;
    c.Automatic(CaptureMode::AutoContinuousIdle);
    c.RenameAnswer();
    c.RenameAnswer();
    c.Receive("S0 first\rS8 end\r");
    EXPECT_EQ(ReadFile(c.tmp), "S0 first\r\nS8 end\r\n");
    c.Receive("S0 second\rS1 data\rS8 end2\r");
    EXPECT_EQ(ReadFile(c.tmp), "S0 second\r\nS1 data\r\nS8 end2\r\n");
    EXPECT_EQ(c.st().UploadMode, CaptureMode::AutoContinuousIdle);
}

TEST(Upload, ByteCountAndTheStopTextInPanel0) {
    Capture c;
    c.Automatic(CaptureMode::AutoOnceIdle);
    std::vector<Bytes> panel0During;
    c.filebox.answers.push_back([&](sim::SimFileDialog&) {
        panel0During.push_back(c.view.Status(0));
        return false;
    });
    c.Receive("S0" + Bytes(8, 'a') + "\r" + Bytes(20, 'b') + "\r" + "S8" + Bytes(28, 'c') + "\r");
    EXPECT_EQ(c.st().UploadBytes, 60);
    EXPECT_EQ(panel0During, std::vector<Bytes>{"60 bytes - found S8"});
}

TEST(Upload, TheStopLineIsNotShownAndTheViewContinuesOnThePlaceholder) {
    Capture c;
    c.st().TerminalOutput = true;
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.RenameAnswer();
    c.Receive("S0 a\rS8 b\r");
    // The stop line's place holds an empty line; then the counted empty line.
    EXPECT_EQ(c.view.rx.lines, (std::vector<Bytes>{"S0 a", "", ""}));
    c.Receive("xy");
    ASSERT_FALSE(c.view.rx.lines.empty());
    EXPECT_EQ(c.view.rx.lines.back(), "xy\x85");
}

// Lines far longer than the view shows reach the capture whole, byte for
// byte: the start line, a line in between and the stop line, each longer
// than the receive view's bound and arriving in pieces.
TEST(Upload, LongLinesAreCapturedWholeWhileTheViewShowsTheirTail) {
    Capture c;
    c.st().TerminalOutput = true;
    c.Automatic(CaptureMode::AutoOnceIdle, "<<", ">>");
    c.RenameAnswer();
    constexpr std::size_t kBound = LineAssembly::kViewLine;
    auto text = [](std::size_t n, char first) {
        Bytes s(n, ' ');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + (i * 7 + i / 4093) % 26);
        return s;
    };
    const Bytes start = "<<" + text(kBound + 3000, 'a'), middle = text(2 * kBound + 1, 'A'),
                stop = text(kBound + 5, 'a') + ">>";
    const Bytes all = start + "\r" + middle + "\r" + stop + "\r";
    std::size_t longestShown = 0;
    for (std::size_t at = 0; at < all.size(); at += 2048) {
        c.Receive(all.substr(at, 2048));
        if (!c.view.rx.lines.empty()) longestShown = std::max(longestShown, c.view.rx.lines.back().size());
    }
    EXPECT_FALSE(c.st().Uploading);
    EXPECT_EQ(c.view.Status(0), "Upload finished");
    EXPECT_LE(longestShown, kBound + 1);
    const Bytes captured = ReadFile(c.tmp);
    EXPECT_EQ(captured.size(), all.size() + 3);
    EXPECT_TRUE(captured == start + "\r\n" + middle + "\r\n" + stop + "\r\n");
}

// A line many times the view's bound, with the log open: its start goes to
// the files and assembly keeps only a tail, yet the stop text is found
// where it lies (also in that start), a stop text that backspaces took
// back is not, and a capture begun while the line comes gets it whole.
struct EndlessCase {
    const char* name;
    bool terminalOutput;
    CaptureMode mode;
    // Chunks to receive; an empty chunk starts a capture by hand there.
    std::vector<Bytes> (*chunks)(Bytes& captured);
    bool stillUploading;
};
void PrintTo(const EndlessCase& c, std::ostream* o) { *o << c.name; }

constexpr std::size_t kEndless = 5 * LineAssembly::kViewLine;

Bytes EndlessText(std::size_t n, std::size_t seed) {
    Bytes s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093 + seed) % 26);
    return s;
}

// The text in pieces of 64 KB, as a fast kit's would come.
void InPieces(std::vector<Bytes>& chunks, const Bytes& text) {
    for (std::size_t at = 0; at < text.size(); at += 65536) chunks.push_back(text.substr(at, 65536));
}

std::vector<Bytes> StopInTheStart(Bytes& captured) {
    const Bytes line = ">>" + EndlessText(kEndless, 1);
    std::vector<Bytes> chunks{"<<go\r"};
    InPieces(chunks, line);
    chunks.push_back("\rafter\r");
    captured = "<<go\r\n" + line + "\r\n";
    return chunks;
}

std::vector<Bytes> StopTakenBack(Bytes& captured) {
    const Bytes head = "x>>" + EndlessText(kEndless, 2), more = EndlessText(LineAssembly::kViewLine, 3);
    std::vector<Bytes> chunks{"<<go\r"};
    InPieces(chunks, head);
    InPieces(chunks, Bytes(head.size() - 2, '\b'));  // back to "x>"
    InPieces(chunks, "<" + more);
    chunks.push_back(">\r");  // ">" and "<" now: no stop text
    captured = "<<go\r\nx><" + more + ">\r\n";
    return chunks;
}

std::vector<Bytes> BegunWhileTheLineCame(Bytes& captured) {
    const Bytes head = EndlessText(kEndless, 4), tail = EndlessText(LineAssembly::kViewLine, 5);
    std::vector<Bytes> chunks{"before\r"};
    InPieces(chunks, head);
    chunks.push_back("");
    InPieces(chunks, tail);
    chunks.push_back("\r");
    captured = head + tail + "\r\n";
    return chunks;
}

std::vector<Bytes> BegunJustBeforeTheEnd(Bytes& captured) {
    const Bytes head = EndlessText(kEndless, 6);
    std::vector<Bytes> chunks{"before\r"};
    InPieces(chunks, head);
    chunks.push_back("");
    chunks.push_back("end\rnext\r");
    captured = head + "end\r\nnext\r\n";
    return chunks;
}

class EndlessLine : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessLine, TextsAndCaptureAsIfTheLineWereKeptWhole) {
    const EndlessCase& p = GetParam();
    Capture c;
    const std::string log = c.dir + "/log.txt";
    ASSERT_TRUE(c.st().LogFile.Rewrite(log));
    c.st().Logging = true;
    c.st().TerminalOutput = p.terminalOutput;
    c.Automatic(p.mode, "<<", ">>");
    c.RenameAnswer();  // for a stop text
    Bytes captured;
    for (const Bytes& chunk : p.chunks(captured)) {
        if (chunk.empty()) {
            c.form->UploadClick();
            ASSERT_TRUE(c.st().Uploading);
            continue;
        }
        c.Receive(chunk);
        ASSERT_LE(c.st().PartialLine.size(), 2 * LineAssembly::kViewLine + chunk.size());
    }
    EXPECT_EQ(c.st().Uploading, p.stillUploading);
    if (c.st().Uploading) {
        c.RenameAnswer();
        c.EscConfirmed();
    }
    const Bytes got = ReadFile(c.tmp);
    EXPECT_EQ(got.size(), captured.size());
    EXPECT_TRUE(got == captured);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, EndlessLine, ::testing::Values(
    EndlessCase{"stop_text_in_the_start", true, CaptureMode::AutoOnceIdle, StopInTheStart, false},
    EndlessCase{"stop_text_in_the_start_view_still", false, CaptureMode::AutoOnceIdle, StopInTheStart, false},
    EndlessCase{"stop_text_taken_back", true, CaptureMode::AutoOnceIdle, StopTakenBack, true},
    EndlessCase{"begun_while_the_line_came", true, CaptureMode::Manual, BegunWhileTheLineCame, true},
    EndlessCase{"begun_just_before_the_end", false, CaptureMode::Manual, BegunJustBeforeTheEnd, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Upload, WithoutTerminalOutputTheViewStaysStill) {
    Capture c;
    c.Receive("before\r");
    c.st().TerminalOutput = false;
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.RenameAnswer();
    c.Receive("S0 start\rS1 x\rS1 y\r");
    // The start line already took the view out of use: not even it is shown.
    EXPECT_EQ(c.view.rx.lines, (std::vector<Bytes>{"before", ""}));
    EXPECT_EQ(c.view.Status(0), "Uploading 16 bytes");
    c.Receive("S8 stop\rnext");
    // The finish's placeholder took the stop line's place, shown as empty.
    EXPECT_EQ(c.view.rx.lines, (std::vector<Bytes>{"before", "", "next\x85"}));
    EXPECT_EQ(ReadFile(c.tmp), "S0 start\r\nS1 x\r\nS1 y\r\nS8 stop\r\n");
}

// A capture without terminal output leaves the view as it was. Text that
// comes while the rename dialog of its end is open takes up the line the
// view was left showing, not the bytes the capture had since, and the log
// gets that line.
struct LeftViewCase {
    const char* name;
    std::vector<Bytes> before;  // shown before the capture takes the view
    bool byHand;                // File > Upload, else the start text "S0"
    std::vector<Bytes> during;  // while the capture runs
    Bytes duringDialog;
    Bytes shownInDialog;  // the view's last line then
    Bytes logged;         // every line the log got
    Bytes captured;
};
void PrintTo(const LeftViewCase& c, std::ostream* o) { *o << c.name; }

class LeftView : public ::testing::TestWithParam<LeftViewCase> {};

TEST_P(LeftView, TextDuringTheRenameDialogTakesUpTheShownLine) {
    const LeftViewCase& p = GetParam();
    Capture c;
    const std::string log = c.dir + "/kit.log";
    ASSERT_TRUE(c.st().LogFile.Rewrite(log));
    c.st().Logging = true;
    c.st().TerminalOutput = false;
    if (!p.byHand) c.Automatic(CaptureMode::AutoOnceIdle);
    for (const Bytes& chunk : p.before) c.Receive(chunk);
    if (p.byHand) c.form->UploadClick();
    for (const Bytes& chunk : p.during) c.Receive(chunk);
    ASSERT_TRUE(c.st().Uploading);
    Bytes shown;
    c.filebox.answers.push_back([&](sim::SimFileDialog&) {
        c.Receive(p.duringDialog);
        shown = c.view.rx.lines.empty() ? Bytes() : c.view.rx.lines.back();
        return false;
    });
    c.EscConfirmed();
    EXPECT_FALSE(c.st().Uploading);
    EXPECT_EQ(shown, p.shownInDialog);
    EXPECT_EQ(c.view.rx.lines.back(), " ");  // the finish's placeholder, after the dialog
    EXPECT_EQ(c.st().PartialLine, "");
    c.form->CloseLogFileClick();
    EXPECT_EQ(ReadFile(log), p.logged);
    EXPECT_EQ(ReadFile(c.tmp), p.captured);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LeftView, ::testing::Values(
    LeftViewCase{"prompt_then_upload_by_hand", {"ok\r\n> "}, true, {"S1\r\n", "part"}, "Z\r",
                 "", "ok\r\n> S1\r\n> Z\r\n", "> S1\r\n"},
    LeftViewCase{"unfinished_text_in_the_dialog", {"> "}, true, {"S1\r\npart"}, "Z",
                 "> Z\x85", "> S1\r\n", "> S1\r\n"},
    LeftViewCase{"empty_line_then_upload_by_hand", {"ok\r"}, true, {"S1\rpart"}, "Z\r",
                 "", "ok\r\nS1\r\nZ\r\n", "S1\r\n"},
    // The start text's chunk had taken shown bytes back first: the view
    // still shows them.
    LeftViewCase{"start_text_after_backspaces", {"abc"}, false, {"\b\bS0\r\nS1\r\n", "part"}, "Z\r",
                 "", "aS0\r\nS1\r\nabcZ\r\n", "aS0\r\nS1\r\n"},
    LeftViewCase{"start_text_after_a_line_in_its_chunk", {"abc"}, false, {"d\r\nS0\r\nS1\r\n", "part"}, "Z",
                 "Z\x85", "abcd\r\nS0\r\nS1\r\n", "S0\r\nS1\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Upload, EscConfirmedInContinuousModeReturnsToIdle) {
    Capture c;
    c.Automatic(CaptureMode::AutoContinuousIdle);
    c.Receive("S0 go\r");
    ASSERT_EQ(c.st().UploadMode, CaptureMode::AutoContinuousActive);
    c.RenameAnswer();
    c.EscConfirmed();
    EXPECT_EQ(c.st().UploadMode, CaptureMode::AutoContinuousIdle);
    EXPECT_EQ(c.view.Status(3), "Automatic upload (idle)");
}

// The stop text ends the capture while the ESC question is open; OK then
// finishes a capture that is already closed.
TEST(Upload, SecondFinishAfterTheStopTextWhileTheQuestionWasOpen) {
    Capture c;
    c.Automatic(CaptureMode::AutoContinuousIdle);
    c.Receive("S0 go\r");
    c.RenameAnswer();
    c.desktop.answers.push_back([&] {
        c.Receive("S8 stop\r");
        return MsgResult::Ok;
    });
    c.Type("\x1b");
    EXPECT_EQ(c.view.PanelHistory(3).back(), "Manual upload mode");
    auto p3 = c.view.PanelHistory(3);
    EXPECT_NE(std::find(p3.begin(), p3.end(), "upload-file already closed !"), p3.end());
    EXPECT_EQ(c.st().UploadMode, CaptureMode::Manual);
    EXPECT_TRUE(c.view.Enabled(Ctl::Upload));
    EXPECT_EQ(c.filebox.shown.size(), 1u);  // renaming offered once
}

// Neither the program's folder (missing) nor the state folder (under a
// plain file) can take it.
TEST(Upload, CaptureFileThatCannotBeCreated) {
    Capture c;
    c.desktop.programPath = c.dir + "/missing/pilotrix";
    std::ofstream(c.dir + "/plain") << "x";
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string kept = old ? old : "";
    ::setenv("XDG_STATE_HOME", (c.dir + "/plain/state").c_str(), 1);
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.Receive("S0 start\rS8 end\r");
    if (old) ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(c.view.PanelHistory(3).back(), "File error :" + c.dir + "/plain/state/pilotrix/prxtmp.txt");
    EXPECT_EQ(c.view.Status(0), "Uploading FAILED !");
    EXPECT_FALSE(c.st().Uploading);
    EXPECT_EQ(c.st().UploadMode, CaptureMode::AutoOnceActive);  // raised all the same: no further automatic start
    EXPECT_TRUE(c.view.Enabled(Ctl::Upload));
    EXPECT_TRUE(c.view.Enabled(Ctl::Uploadsetting1));
}

// A link placed at the capture's name is refused, not followed: the file
// it points to is never truncated.
TEST(Upload, LinkAtTheCaptureNameIsNotFollowed) {
    Capture c;
    std::string target = c.dir + "/precious.txt";
    std::ofstream(target) << "precious";
    ASSERT_EQ(::symlink(target.c_str(), c.tmp.c_str()), 0);
    c.form->UploadClick();
    EXPECT_EQ(c.view.Status(0), "Uploading FAILED !");
    EXPECT_EQ(c.view.Status(3), "File error :" + c.tmp);
    EXPECT_FALSE(c.st().Uploading);
    EXPECT_EQ(ReadFile(target), "precious");
}

// The byte count goes on past 2 GiB (a 32-bit count turned negative).
TEST(Upload, ByteCountPastTwoGiB) {
    Capture c;
    c.form->UploadClick();
    c.st().UploadBytes = 2147483640;
    c.Receive("0123456789\r");
    EXPECT_EQ(c.view.Status(0), "Uploading 2147483650 bytes");
}

// A name that cannot be taken is said with its reason and where the data
// stays, and the dialog comes again: here an existing file, then a folder
// that is not there, then a name that works.
TEST(Upload, RenameNeverReplacesAnExistingFileAndAsksAgain) {
    Capture c;
    std::string target = c.dir + "/kept.s19";
    std::ofstream(target) << "precious";
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.RenameAnswer(target);
    c.RenameAnswer(c.dir + "/missing/dump.s19");
    c.RenameAnswer(c.dir + "/dump \xc3\xa4.s19");  // ä
    c.Receive("S0 a\rS8 b\r");
    ASSERT_EQ(c.desktop.boxes.size(), 2u);
    EXPECT_EQ(c.desktop.boxes[0].kind, "showmessage");
    EXPECT_EQ(c.desktop.boxes[0].text,
              "could not rename upload file !\r" + target + ": File exists\rThe upload stays in " + c.tmp + ".");
    EXPECT_EQ(c.desktop.boxes[1].text, "could not rename upload file !\r" + c.dir +
                                           "/missing/dump.s19: No such file or directory\rThe upload stays in " +
                                           c.tmp + ".");
    EXPECT_EQ(c.filebox.shown.size(), 3u);
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_EQ(ReadFile(c.dir + "/dump \xc3\xa4.s19"), "S0 a\r\nS8 b\r\n");
    EXPECT_FALSE(Exists(c.tmp));

    // Cancelled after a failure: the capture stays where the box said.
    Capture d;
    std::ofstream(d.dir + "/kept.s19") << "precious";
    d.Automatic(CaptureMode::AutoOnceIdle);
    d.RenameAnswer(d.dir + "/kept.s19");
    d.RenameAnswer();
    d.Receive("S0 a\rS8 b\r");
    EXPECT_EQ(d.desktop.boxes.size(), 1u);
    EXPECT_EQ(ReadFile(d.tmp), "S0 a\r\nS8 b\r\n");
}

TEST(Upload, RenameMovesTheCapture) {
    Capture c;
    std::string target = c.dir + "/dump.s19";
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.RenameAnswer(target);
    c.Receive("S0 a\rS8 b\r");
    EXPECT_TRUE(c.desktop.boxes.empty());
    EXPECT_EQ(ReadFile(target), "S0 a\r\nS8 b\r\n");
    EXPECT_FALSE(Exists(c.tmp));
}

// The capture is on the disk before it gets the name it is kept under; a
// disk that cannot confirm it makes the end say so, and what it has can
// still be kept under a name.
TEST(Upload, CaptureReachesTheDiskBeforeItsRename) {
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error);
        Capture c;
        const std::string target = c.dir + "/dump.s19";
        c.Automatic(CaptureMode::AutoOnceIdle);
        int syncedBeforeRename = -1;
        const int before = gFsyncCalls;
        c.filebox.answers.push_back([&](sim::SimFileDialog& d) {
            syncedBeforeRename = gFsyncCalls - before;
            d.fileName = target;
            return true;
        });
        gFsyncError = error;
        c.Receive("S0 a\rS8 b\r");
        gFsyncError = 0;
        EXPECT_GE(syncedBeforeRename, 1);
        EXPECT_FALSE(c.st().UploadFile.IsOpen());
        EXPECT_EQ(ReadFile(target), "S0 a\r\nS8 b\r\n");
        EXPECT_EQ(c.view.Status(0), error ? "Upload incomplete - I/O-Fehler 5" : "Upload finished");
    }
}

TEST(Upload, FinishSendsTwoCrsWith68msPauses) {
    Capture c;
    c.form->UploadClick();
    c.RenameAnswer();
    c.port.sent.clear();
    std::int64_t t0 = c.loop.nowMs();
    c.form->Uploadfinish();
    ASSERT_EQ(c.port.sent.size(), 2u);
    EXPECT_EQ(c.port.sent[0].bytes, "\r");
    EXPECT_EQ(c.port.sent[0].t, t0);
    EXPECT_EQ(c.port.sent[1].t, t0 + 68);
    EXPECT_EQ(c.loop.nowMs(), t0 + 136);
    EXPECT_EQ(c.form->Timer3().Interval(), 68);
}

// A chunk that comes while the finish's rename dialog is open waits until
// the chunk holding the stop text is done: the bytes stay in order.
TEST(Upload, ChunkDuringTheRenameDialogWaitsItsTurn) {
    Capture c;
    c.Automatic(CaptureMode::AutoOnceIdle);
    c.filebox.answers.push_back([&](sim::SimFileDialog&) {
        c.Receive("def\r");
        return false;
    });
    c.Receive("S0 a\rS8 b\rabc");
    EXPECT_EQ(c.view.rx.lines, (std::vector<Bytes>{"S0 a", "", "abcdef", ""}));
}

TEST(Upload, ExitDuringACaptureKeepsTheFileAndOffersNoRename) {
    Capture c;
    c.form->UploadClick();
    c.Receive("S0 a\rS1 b\r");
    c.form->QuitBtnClick();
    EXPECT_EQ(ReadFile(c.tmp), "S0 a\r\nS1 b\r\n");
    EXPECT_TRUE(c.filebox.shown.empty());
    EXPECT_EQ(c.view.Status(3), c.tmp + " closed");
}

// ---- the settings dialog ----

// A fast kit floods while the rename dialog holds receive processing: at
// most about 64 MB is held, beyond it the port is not read (the device
// keeps the rest); after Cancel the backlog is worked off a slice at a time
// between event passes, and every byte reaches the log in order.
TEST(Upload, FloodWhileTheRenameDialogIsOpenIsBoundedAndKeptInOrder) {
    Capture c;
    std::string log = c.dir + "/log.txt";
    ASSERT_TRUE(c.st().LogFile.Rewrite(log));
    c.st().Logging = true;
    c.Automatic(CaptureMode::AutoOnceIdle);
    const int kLines = 80 * 1024;  // 1 KiB each: 80 MiB
    auto lineOf = [](int i) {
        Bytes l = std::to_string(i);
        return l + Bytes(1022 - l.size(), '.') + "\r\n";
    };
    bool heldAtTheBound = false;
    std::size_t waitingInTheDevice = 0;
    c.filebox.answers.push_back([&](sim::SimFileDialog&) {
        for (int i = 0; i < kLines; ++i) {
            c.port.Arrive(lineOf(i));
            if (i % 64 == 0) c.loop.processPending();
        }
        c.loop.processPending();
        heldAtTheBound = c.port.ReceiveHeld();
        waitingInTheDevice = c.port.Waiting();
        return false;
    });
    ::testing::internal::CaptureStderr();
    c.Receive("S0 a\rS8 b\r");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heldAtTheBound);
    EXPECT_GE(waitingInTheDevice, 15u << 20);  // 80 MiB sent, at most ~64 held
    EXPECT_NE(err.find("receive fell behind"), std::string::npos) << err;
    // Worked off in slices: other events run in between, one per pass.
    int ticks = 0, busyTicks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        if (c.port.Waiting() > 0 || c.port.ReceiveHeld()) ++busyTicks;
        if (ticks < 2000) c.loop.post(tick);
    };
    c.loop.post(tick);
    c.loop.runUntil([&] { return ticks >= 2000; });
    c.loop.advanceBy(1000);
    EXPECT_GT(busyTicks, 100);
    EXPECT_FALSE(c.port.ReceiveHeld());
    c.form->CloseLogFileClick();
    std::string got = ReadFile(log);
    Bytes expected;
    expected.reserve(std::size_t(kLines) * 1024 + 64);
    for (int i = 0; i < kLines; ++i) expected += lineOf(i);
    std::size_t from = got.find("0.....");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(got.size() - from, expected.size());
    EXPECT_TRUE(got.compare(from, std::string::npos, expected) == 0);
}

TEST(UploadSettings, OkWithManualArmsNoText) {
    Capture c;
    c.st().StartSequence = "old";
    c.uploadSettings.answers.push_back([](sim::SimUploadSettingsView& v) { v.PressOk(); });
    c.form->Uploadsetting1Click();
    EXPECT_EQ(c.st().DialogStartSequence, "S0");
    EXPECT_EQ(c.st().DialogStopSequence, "S8");
    EXPECT_EQ(c.st().StartSequence, "old");
    EXPECT_FALSE(c.st().TerminalOutput);  // the box starts checked
    EXPECT_EQ(c.view.Status(3), "Manual upload mode");
    EXPECT_FALSE(c.uploadSettings.shown.at(0).editsEnabled);
}

TEST(UploadSettings, PickAndCloseBoxKeepsTheModeButNotTheTexts) {
    Capture c;
    c.uploadSettings.answers.push_back([](sim::SimUploadSettingsView& v) {
        v.Pick(1);
        EXPECT_TRUE(v.editsEnabled);
        v.startText = "BEGIN";
        v.CloseBox();
    });
    c.form->Uploadsetting1Click();
    EXPECT_EQ(c.st().UploadMode, CaptureMode::AutoOnceIdle);
    EXPECT_EQ(c.st().StartSequence, "");  // nothing was ever confirmed
    EXPECT_EQ(c.view.Status(3), "Automatic upload (idle)");
    EXPECT_FALSE(c.view.Enabled(Ctl::Upload));
    EXPECT_TRUE(c.st().TerminalOutput);
    // The edit kept what was typed; the next OK takes it.
    c.uploadSettings.answers.push_back([](sim::SimUploadSettingsView& v) {
        v.Pick(2);
        v.PressOk();
    });
    c.form->Uploadsetting1Click();
    EXPECT_EQ(c.st().StartSequence, "BEGIN");
    EXPECT_EQ(c.view.Status(3), "Continous automatic upload (idle)");
}

TEST(UploadSettings, OpenedInAnActiveModeSelectsTheLastItem) {
    Capture c;
    c.st().UploadMode = CaptureMode::AutoOnceActive;
    c.uploadSettings.answers.push_back([](sim::SimUploadSettingsView& v) { v.CloseBox(); });
    c.form->Uploadsetting1Click();
    EXPECT_EQ(c.uploadSettings.shown.at(0).mode, 2);
    EXPECT_TRUE(c.uploadSettings.shown.at(0).editsEnabled);
    EXPECT_EQ(c.st().UploadMode, CaptureMode::AutoContinuousIdle);
}

TEST(UploadSettings, HelpChangesNothing) {
    Capture c;
    c.uploadSettings.answers.push_back([](sim::SimUploadSettingsView& v) {
        v.PressHelp();
        v.CloseBox();
    });
    c.form->Uploadsetting1Click();
    ASSERT_EQ(c.desktop.boxes.size(), 1u);
    EXPECT_EQ(c.desktop.boxes[0].caption, "Upload mode information");
    EXPECT_EQ(c.desktop.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(c.desktop.boxes[0].text.rfind("Use upload to receive datastreams from a device or starterkit \rwhich", 0),
              0u);
    EXPECT_EQ(c.st().UploadMode, CaptureMode::Manual);
    EXPECT_EQ(c.st().DialogStartSequence, "");
}

TEST(UploadSettings, NotAvailableDuringStartup) {
    SimRig rig({"/work/demo.mhx"});
    rig.loop.at(100, [&] { rig.form->Uploadsetting1Click(); });
    rig.Start();
    auto p0 = rig.view.PanelHistory(0);
    EXPECT_NE(std::find(p0.begin(), p0.end(), "dialog not available yet"), p0.end());
}

}  // namespace
