/*
 * Types keys into a simulated terminal window and checks what leaves the serial port and what
 * stays in the text view. Keys go through the form straight to the port or, in chat mode, as a
 * line sent on CR. Writes are recorded with the loop's time, so pacing can be checked to the
 * millisecond. The log file tests feed received text instead, and queue the file dialog's answer
 * before the click that opens the log.
 */
#include <gtest/gtest.h>

#include "tests/file_permissions.h"
#include "tests/test_files.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

// Start() runs in the constructor and the recorded writes are then dropped, so a test sees just
// what its own keys send. Other records stay: the DTR changes from connecting still count in the
// function key test.
struct Term : SimRig {
    explicit Term(std::vector<Bytes> params = {"1"}) : SimRig(std::move(params)) {
        Start();
        port.sent.clear();
    }
    std::vector<Bytes> Sends() const {
        std::vector<Bytes> v;
        for (auto& s : port.sent) v.push_back(s.bytes);
        return v;
    }
};

TEST(Keyboard, NormalModeSendsEachKeyAsTyped) {
    Term t;
    t.Type("dir\r\b");
    EXPECT_EQ(t.Sends(), (std::vector<Bytes>{"d", "i", "r", "\r", "\b"}));
}

TEST(Keyboard, PortClosedSendsNothingAndKeepsTheText) {
    Term t(std::vector<Bytes>{});
    t.Type("ab\x1b");
    t.form->CModeClick();
    t.Type("\r");
    EXPECT_TRUE(t.port.sent.empty());
    EXPECT_EQ(t.view.tx.text, "ab\n");
}

// One row types its keys in chat mode. Each pair in sends is one write with its offset in ms from
// the start of typing, so {5, "i"} means that "i" left 5 ms after typing began.
struct ChatCase {
    const char* name;
    std::vector<Bytes> params;
    Bytes typed;
    std::vector<std::pair<std::int64_t, Bytes>> sends;  // relative times
    Bytes viewAfter;
};

class Chat : public ::testing::TestWithParam<ChatCase> {};

TEST_P(Chat, LineSendsAndPacing) {
    const ChatCase& c = GetParam();
    Term t(c.params);
    t.form->CModeClick();
    // Taken after the mode change, so time spent starting up does not enter the offsets. For
    // kit8_paced the four bytes of "dir\r" then come at 0, 5, 10 and 15, while the unpaced row
    // sends "dir" and CR both at 0.
    std::int64_t t0 = t.loop.nowMs();
    t.Type(c.typed);
    std::vector<std::pair<std::int64_t, Bytes>> sends;
    for (auto& s : t.port.sent) sends.emplace_back(s.t - t0, s.bytes);
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(t.view.tx.text, c.viewAfter);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Chat, ::testing::Values(
    ChatCase{"kit16_line_then_lone_cr", {"1"}, "dir\r\r", {{0, "dir"}, {0, "\r"}, {0, "\r"}}, "\n"},
    ChatCase{"kit8_paced", {"1", "-SK8"}, "dir\r", {{0, "d"}, {5, "i"}, {10, "r"}, {15, "\r"}}, "\n"},
    ChatCase{"first_cr_on_empty_view", {"1"}, "\r", {}, "\n"},
    ChatCase{"question_mark", {"1"}, "help?x\r", {{0, "help"}, {0, "?"}, {0, "?x"}, {0, "\r"}}, "\n"},
    ChatCase{"only_the_last_line", {"1"}, "one\r", {{0, "one"}, {0, "\r"}}, "\n"},
    ChatCase{"escape_clears", {"1"}, "abc\x1b", {{0, "\x1b"}}, ""}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Chat, TwoLinesInTheViewSendOnlyTheLast) {
    Term t;
    t.view.tx.text = "first\nsecond";
    t.form->CModeClick();
    t.Type("\r");
    EXPECT_EQ(t.port.SentBytes(), "second\r");
    EXPECT_EQ(t.view.tx.text, "\n");
}

TEST(Chat, TextTypedInNormalModeIsSentByTheNextChatLine) {
    Term t;
    t.Type("abc");
    t.form->CModeClick();
    EXPECT_EQ(t.view.tx.Height(), 28);
    EXPECT_TRUE(t.view.Checked(Ctl::CMode));
    t.Type("\r");
    // "abc" went out key by key in normal mode, and the CR in chat mode sends the whole line
    // again: "abc" + "abc\r".
    EXPECT_EQ(t.port.SentBytes(), "abcabc\r");
    t.form->CModeClick();
    EXPECT_EQ(t.view.tx.Height(), 1);
    EXPECT_FALSE(t.view.Checked(Ctl::CMode));
}

// A CR typed during a paced send waits until that send is done and then
// goes out alone, as if typed then; the other keys typed meanwhile are
// removed by the running send.
TEST(Chat, CrDuringAPacedSendIsHeldBack) {
    Term t({"1", "-SK8"});
    t.form->CModeClick();
    std::int64_t t0 = t.loop.nowMs();
    // Must be queued before Type, which runs the paced send to its end. At 7 ms "a" and "b" are
    // out and "c" is due at 10, so both keys land in the middle of the send.
    t.loop.after(7, [&] { t.Type("x\r"); });
    t.Type("abc\r");
    std::vector<std::pair<std::int64_t, Bytes>> sends;
    for (auto& s : t.port.sent) sends.emplace_back(s.t - t0, s.bytes);
    // The "x" is missing, and the held CR leaves at 15, right behind the line's own CR.
    EXPECT_EQ(sends,
              (std::vector<std::pair<std::int64_t, Bytes>>{{0, "a"}, {5, "b"}, {10, "c"}, {15, "\r"}, {15, "\r"}}));
    EXPECT_EQ(t.view.tx.text, "\n");
    // A second line after it is paced and sent whole again.
    t.Type("ok\r");
    EXPECT_EQ(t.port.SentBytes(), "abc\r\rok\r");
}

TEST(Keyboard, FunctionKeysWhateverTheModifiers) {
    Term t({"1", "-SK8"});
    t.Receive("abc\r");
    t.form->TxMemoKeyDown(115);  // F4 (Shift or not: only the code counts)
    EXPECT_EQ(t.view.rx.lines, (std::vector<Bytes>{"...", " "}));
    std::int64_t t0 = t.loop.nowMs();
    t.form->TxMemoKeyDown(114);  // F3: TAB at once, never paced
    ASSERT_EQ(t.port.sent.size(), 1u);
    EXPECT_EQ(t.port.sent[0].bytes, "\t");
    EXPECT_EQ(t.port.sent[0].t, t0);
    t.form->TxMemoKeyDown(113);        // F2: the reset pulse
    EXPECT_EQ(t.port.dtr.size(), 4u);  // connect's pulse and this one
}

TEST(Keyboard, EscapeDuringACaptureAsksAndCancelKeepsItRunning) {
    Term t;
    t.st().Uploading = true;
    // Runs while the question is on screen, so the check inside it sees exactly what was sent up
    // to that moment. Checking after Type could not tell the order.
    t.desktop.answers.push_back([&] {
        EXPECT_EQ(t.port.SentBytes(), "\x1b");  // ESC goes out before the question
        return MsgResult::Cancel;
    });
    t.Type("\x1b");
    ASSERT_EQ(t.desktop.boxes.size(), 1u);
    EXPECT_EQ(t.desktop.boxes[0].caption, "Uploading...");
    EXPECT_EQ(t.desktop.boxes[0].text, "Upload in progress !\rAbort ?");
    EXPECT_EQ(t.desktop.boxes[0].icon, MsgIcon::Stop);
    EXPECT_TRUE(t.st().Uploading);
}

TEST(Keyboard, ClickOnTheViewAndRepeatGiveTheFocusBack) {
    Term t;
    // Focus is moved away before both clicks, otherwise the checks would hold even if a click did
    // nothing.
    t.view.SetFocus(Ctl::gobtn);
    t.form->RxMemoClick();
    EXPECT_EQ(t.view.FocusedControl(), Ctl::TxMemo);
    t.view.SetFocus(Ctl::gobtn);
    t.form->TxTABClick();
    EXPECT_EQ(t.view.FocusedControl(), Ctl::TxMemo);
}

// ---- log file ----

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "pilotrix_log_" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
        path_ = dir_ + "/term.log";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The answer is queued first because the click asks for it at once. Returning true accepts the
    // dialog with the given path; returning false would cancel it.
    void Open(Term& t, const std::string& path) {
        t.filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        t.form->Guard([&] { t.form->OpenLogFileClick(); });
    }
    std::string dir_, path_;
};

TEST_F(LogFileTest, HeaderLinesAndNothingUnfinished) {
    Term t;
    t.desktop.dateText = "15.12.2026";
    t.desktop.timeText = "21:47:20";
    Open(t, path_);
    EXPECT_EQ(t.filebox.shown.at(0).filterIndex, 5);
    EXPECT_EQ(t.filebox.shown.at(0).title, "Open Logfile");
    EXPECT_EQ(t.view.Status(0), "Logfile opened");
    EXPECT_EQ(t.view.Status(3), "Logfile:" + path_);
    EXPECT_FALSE(t.view.Enabled(Ctl::OpenLogFile));
    EXPECT_TRUE(t.view.Enabled(Ctl::CloseLogFile));
    t.Receive("one\r\ntwo\r\nthr");
    t.form->CloseLogFileClick();
    EXPECT_EQ(ReadFile(path_), "Velmora Starterkit Pilotrix Logfile 15.12.2026 21:47:20\r\none\r\ntwo\r\n");
    EXPECT_EQ(t.view.Status(0), "Logfile closed");
    EXPECT_EQ(t.view.Status(3), "Logfile: none");
    EXPECT_TRUE(t.view.Enabled(Ctl::OpenLogFile));
    EXPECT_FALSE(t.view.Enabled(Ctl::CloseLogFile));
}

TEST_F(LogFileTest, ReopeningTruncatesAndALineInProgressIsLoggedWhole) {
    Term t;
    std::ofstream(path_) << "old content\n";
    t.Receive("par");
    Open(t, path_);
    t.Receive("tial\r");
    t.form->CloseLogFileClick();
    Open(t, path_);
    t.Receive("second\r");
    t.form->CloseLogFileClick();
    std::string s = ReadFile(path_);
    // Cuts off the header, which ends at the first CR LF; the + 2 steps over those two characters.
    EXPECT_EQ(s.substr(s.find("\r\n") + 2), "second\r\n");
    EXPECT_EQ(s.find("old"), std::string::npos);
}

TEST_F(LogFileTest, CancelChangesNothing) {
    Term t;
    t.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
    t.form->OpenLogFileClick();
    EXPECT_FALSE(t.st().Logging);
    EXPECT_TRUE(t.view.Enabled(Ctl::OpenLogFile));
    EXPECT_EQ(t.view.Status(3), "");
}

TEST_F(LogFileTest, FileThatCannotBeCreatedIsRefused) {
    // These two fail whatever the permissions: one has no parent folder, the other is a folder
    // itself. The read-only cases join the list only when Apply() reports true, as a superuser
    // could write there regardless of the mode bits.
    std::vector<std::string> paths = {dir_ + "/no/such/dir.log", dir_};
    std::string ro = dir_ + "/ro.log";
    std::ofstream(ro) << "x";
    ::chmod(ro.c_str(), 0444);
    const std::string locked = dir_ + "/locked";
    ::mkdir(locked.c_str(), 0555);  // a folder the user may not write into
    const PermissionsApply asUser;
    if (asUser.Apply()) {
        paths.push_back(ro);
        paths.push_back(locked + "/new.log");
    }
    for (const std::string& p : paths) {
        Term t;
        Open(t, p);
        ASSERT_EQ(t.desktop.boxes.size(), 1u) << p;
        EXPECT_EQ(t.desktop.boxes[0].text, "Logfile could not be opened !");
        EXPECT_EQ(t.desktop.boxes[0].caption, "Warnung");
        EXPECT_FALSE(t.st().Logging);
        EXPECT_TRUE(t.view.Enabled(Ctl::OpenLogFile));
        EXPECT_FALSE(t.view.Enabled(Ctl::CloseLogFile));
    }
    struct stat sb {};
    EXPECT_NE(::stat((locked + "/new.log").c_str(), &sb), 0);
    ::chmod(locked.c_str(), 0700);
}

TEST_F(LogFileTest, NothingIsLoggedDuringADownload) {
    Term t;
    Open(t, path_);
    // Setting the phase by hand stands in for a real download. A line completed during it skips
    // the log, and logging goes on once the phase is Idle.
    t.st().DownloadState = DownloadPhase::SendingLines;
    t.Receive("S1 answer\r");
    t.st().DownloadState = DownloadPhase::Idle;
    t.Receive("after\r");
    t.form->CloseLogFileClick();
    std::string s = ReadFile(path_);
    EXPECT_EQ(s.substr(s.find("\r\n") + 2), "after\r\n");
}

TEST_F(LogFileTest, ExitClosesIt) {
    Term t;
    Open(t, path_);
    t.Receive("kept\r");
    // No CloseLogFileClick here: quitting alone has to leave the complete line on disk.
    t.form->QuitBtnClick();
    std::string s = ReadFile(path_);
    EXPECT_EQ(s.substr(s.find("\r\n") + 2), "kept\r\n");
    EXPECT_TRUE(t.view.closed);
}

}  // namespace
