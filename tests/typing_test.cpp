// Everyday typing on the simulation: the chat line's history, find in the
// receive view, time stamps on received lines, bytes sent as entered.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/byte_entry.h"
#include "core/receive_find.h"
#include "terminal/line_assembly.h"
#include "sim/sim_rig.h"
#include "tests/test_files.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

// The key codes that Term::Key passes to TxMemoKeyDown.
constexpr int kUp = 38, kDown = 40;

// A simulated terminal that has been started and whose start-up writes are dropped, so that
// port.sent holds just what the test itself causes. With the default parameter "1" it starts
// connected; SendBytes passes an empty list to get one that is not.
struct Term : SimRig {
    explicit Term(std::vector<Bytes> params = {"1"}) : SimRig(std::move(params)) {
        Start();
        port.sent.clear();
    }
    // Joins the writes into one string, for tests where it does not matter how the bytes were
    // divided among them. SendBytes looks at port.sent itself, because there the division counts.
    Bytes Sent() const {
        Bytes all;
        for (auto& s : port.sent) all += s.bytes;
        return all;
    }
    void Key(int code) {
        form->Guard([&] { form->TxMemoKeyDown(code); });
    }
};

// ---- chat history ----

// Each step is typed text ('u' Up, 'd' Down, other bytes typed); what the
// chat line holds after it and what went to the kit in the whole run.
struct HistoryCase {
    const char* name;
    std::vector<Bytes> steps;
    Bytes lineAfter;
    Bytes sent;
};

// Runs one row of the Recall table on a fresh terminal, so no history carries over from one case
// to the next.
class ChatHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(ChatHistoryTest, UpAndDownBringBackSentLines) {
    const HistoryCase& c = GetParam();
    Term t;
    // Recall works in chat mode only, and a fresh terminal is not in it, so this click must come
    // before the steps.
    t.form->CModeClick();
    for (const Bytes& step : c.steps) {
        // A step is a key only if it is exactly "u" or "d". "dra" is typed as text although it
        // begins with d.
        if (step == "u") t.Key(kUp);
        else if (step == "d") t.Key(kDown);
        else t.Type(step);
    }
    EXPECT_EQ(t.view.tx.text, c.lineAfter);
    // Checked besides the text, since recalling a line must not send it: after "one\r", "two\r"
    // and an Up the kit still has just "one\rtwo\r".
    EXPECT_EQ(t.Sent(), c.sent);
}

// A sent line leaves "\n" in the chat text, so "par" typed after it reads "\npar"; a line put
// there by Up or Down comes without it, hence plain "dra". In the edited case two backspaces turn
// "ls -l" into "ls ", and "a\r" sends "ls a\r". In the case with the empty line the Ups give b, a,
// a: had the empty line been kept, the third Up would land on it.
INSTANTIATE_TEST_SUITE_P(
    Recall, ChatHistoryTest,
    ::testing::Values(
        HistoryCase{"UpRecallsTheLastLine", {"one\r", "two\r", "u"}, "two", "one\rtwo\r"},
        HistoryCase{"UpTwiceTheOneBefore", {"one\r", "two\r", "u", "u"}, "one", "one\rtwo\r"},
        HistoryCase{"UpStopsAtTheOldest", {"one\r", "two\r", "u", "u", "u", "u"}, "one", "one\rtwo\r"},
        HistoryCase{"DownGoesBackToWhatWasTyped", {"one\r", "two\r", "dra", "u", "u", "d", "d"}, "dra", "one\rtwo\r"},
        HistoryCase{"DownAtTheNewestChangesNothing", {"one\r", "par", "d"}, "\npar", "one\r"},
        HistoryCase{"RecalledLineEditedAndSentAgain", {"ls -l\r", "u", "\b\ba\r"}, "\n", "ls -l\rls a\r"},
        HistoryCase{"QuestionMarkEndsALineToo", {"help?", "u"}, "help", "help?"},
        HistoryCase{"EmptyLinesAndRepeatsAreNotKept", {"a\r", "\r", "a\r", "b\r", "u", "u", "u"}, "a", "a\r\ra\rb\r"},
        HistoryCase{"NothingSentNothingToRecall", {"xy", "u"}, "xy", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Sends l0 to l129, of which the newest hundred are l30 to l129. The 150 Ups are more than there
// are lines, so they must stop at l30. A single Down then gives l31, which shows that the surplus
// Ups were not counted; otherwise it would take many Downs to move at all.
TEST(ChatHistory, KeepsTheNewestHundredLines) {
    Term t;
    t.form->CModeClick();
    for (int i = 0; i < 130; ++i) t.Type("l" + std::to_string(i) + "\r");
    for (int i = 0; i < 150; ++i) t.Key(kUp);
    EXPECT_EQ(t.view.tx.text, "l30");
    t.Key(kDown);
    EXPECT_EQ(t.view.tx.text, "l31");
}

TEST(ChatHistory, OutsideChatModeTheArrowsDoNothing) {
    Term t;
    t.Type("ab");
    t.form->CModeClick();
    // Sends a line in chat mode, so that there is something to recall. Without it the arrows would
    // do nothing below merely because the history is empty.
    t.Type("\rline\r");
    t.form->CModeClick();
    // Cleared after the typing, so that the last check covers the two arrow keys alone.
    t.port.sent.clear();
    t.view.tx.text = "typed";
    t.Key(kUp);
    t.Key(kDown);
    EXPECT_EQ(t.view.tx.text, "typed");
    EXPECT_TRUE(t.port.sent.empty());
}

// ---- bytes entered ----

struct EntryCase {
    const char* entry;
    ByteEntryForm form;
    // Either bytes or error is empty: an entry with a mistake gives no bytes at all, not those
    // before the mistake. "1B 5" yields no 1B, and its error names the group at fault, "5".
    Bytes bytes;
    Bytes error;
};

// Hex digits may stand in groups parted by blanks, tabs or commas, or run together as in "1b5b41";
// an 0x prefix is refused. The row with a zero byte gives its length of 3, because a plain literal
// would end at the NUL.
TEST(ByteEntry, HexAndEscapedText) {
    const EntryCase cases[] = {
        {"03", ByteEntryForm::Hex, "\x03", ""},
        {"1B 5B 41", ByteEntryForm::Hex, "\x1b[A", ""},
        {"1b5b41", ByteEntryForm::Hex, "\x1b[A", ""},
        {" 00,ff\t7F ", ByteEntryForm::Hex, Bytes("\x00\xff\x7f", 3), ""},
        {"1B 5", ByteEntryForm::Hex, "", "Odd number of hex digits: 5"},
        {"1G", ByteEntryForm::Hex, "", "Not a hex digit: 'G' in 1G"},
        {"0x03", ByteEntryForm::Hex, "", "Not a hex digit: 'x' in 0x03"},
        {"   ", ByteEntryForm::Hex, "", "Nothing to send"},
        {"AT\\r\\n", ByteEntryForm::Text, "AT\r\n", ""},
        {"\\e[2J\\t|\\\\", ByteEntryForm::Text, "\x1b[2J\t|\\", ""},
        {"\\x03\\x1B\\xff", ByteEntryForm::Text, "\x03\x1b\xff", ""},
        {"03", ByteEntryForm::Text, "03", ""},
        {"a\\q", ByteEntryForm::Text, "", "Unknown escape: \\q"},
        {"\\x4", ByteEntryForm::Text, "", "\\x needs two hex digits"},
        {"\\xg0", ByteEntryForm::Text, "", "\\x needs two hex digits"},
        {"end\\", ByteEntryForm::Text, "", "A backslash ends the text (\\\\ sends one)"},
        {"", ByteEntryForm::Text, "", "Nothing to send"},
    };
    for (const EntryCase& c : cases) {
        const ByteEntry got = ParseByteEntry(c.entry, c.form);
        EXPECT_EQ(got.bytes, c.bytes) << c.entry;
        EXPECT_EQ(got.error, c.error) << c.entry;
    }
}

// SendEnteredBytes returns an empty string when the bytes went out, and otherwise the reason to
// show.
TEST(SendBytes, GoToTheKitWhenConnectedAndSayWhyNot) {
    Term closed(std::vector<Bytes>{});
    EXPECT_EQ(closed.form->SendEnteredBytes("03", ByteEntryForm::Hex), "Not connected");
    EXPECT_TRUE(closed.port.sent.empty());

    Term t;
    EXPECT_EQ(t.form->SendEnteredBytes("1B 5B 41", ByteEntryForm::Hex), "");
    EXPECT_EQ(t.form->SendEnteredBytes("\\x03ok\\r", ByteEntryForm::Text), "");
    EXPECT_EQ(t.form->SendEnteredBytes("zz", ByteEntryForm::Hex), "Not a hex digit: 'z' in zz");
    // Three entries but two writes: the faulty "zz" sent nothing, and each good entry went out as
    // one write.
    ASSERT_EQ(t.port.sent.size(), 2u);
    EXPECT_EQ(t.port.sent[0].bytes, "\x1b[A");
    EXPECT_EQ(t.port.sent[1].bytes, "\x03ok\r");
    // The device gone: nothing goes, and it says so.
    t.port.Vanish();
    // The loop has to run here, so that the loss of the port is dealt with before the next send is
    // tried.
    t.loop.processPending();
    EXPECT_EQ(t.form->SendEnteredBytes("03", ByteEntryForm::Hex), "COM port lost");
    EXPECT_EQ(t.port.sent.size(), 2u);
    // The line monitor records them as sent.
    Bytes tx;
    std::vector<LineMonitor::Row> rows;
    t.monitor.CopySince(0, rows);
    // Joining the Tx rows keeps the check independent of how the monitor splits the data into rows
    // and of rows of other kinds.
    for (const LineMonitor::Row& r : rows)
        if (r.kind == LineMonitor::Kind::Tx) tx += r.data;
    EXPECT_EQ(tx, "\x1b[A\x03ok\r");
}

// ---- find in the receive view ----

TEST(ReceiveFindTest, StepsThroughTheKeptLinesNotTheOneComing) {
    Term t;
    t.Receive("alpha OK\r\nbeta\r\nok gamma ok\r\nstill ok coming");
    sim::SimReceiveView& rx = t.view.rx;
    const int last = rx.Count() - 1;
    ASSERT_EQ(rx.lines[static_cast<std::size_t>(last)].substr(0, 5), "still");
    // The unfinished "still ok coming" is the last row, so counting back from it gives gamma, beta
    // and alpha. Lines the view already had at the start do not disturb this.
    const int alpha = last - 3, gamma = last - 1;
    ReceiveFind find(rx);
    find.SetText("ok");
    EXPECT_EQ(find.Count(), 3);
    EXPECT_EQ(find.CountText(), "3 of 3");  // the newest first
    // Found holds the row, the offset in it and the length. "ok gamma ok" matches at 0 and 9,
    // "alpha OK" at 6, as case is ignored; the ok in the unfinished line is not counted.
    EXPECT_EQ(rx.found, (sim::SimReceiveView::Found{gamma, 9, 2}));
    // Begins at match 3 of 3: Next wraps round to 1, and the last Previous wraps from 1 back to 3.
    struct Step {
        bool next;
        int index, line;
        std::size_t at;
    } steps[] = {{true, 1, alpha, 6}, {true, 2, gamma, 0}, {false, 1, alpha, 6}, {false, 3, gamma, 9}};
    for (const Step& s : steps) {
        if (s.next) find.Next();
        else find.Previous();
        EXPECT_EQ(find.Index(), s.index);
        EXPECT_EQ(rx.found, (sim::SimReceiveView::Found{s.line, s.at, 2}));
    }
    find.SetText("nothing");
    EXPECT_EQ(find.CountText(), "No match");
    // Index -1 means that no match is shown. An empty search text also gives an empty count text
    // instead of "No match".
    EXPECT_EQ(rx.found.index, -1);
    find.SetText("");
    EXPECT_EQ(find.CountText(), "");
    // The line being assembled and the received text stay as they were.
    EXPECT_EQ(t.st().PartialLine.view(), "still ok coming");
}

// Lines that come and leave meanwhile do not move the match shown: the
// view's index follows its line, and once it has left, the next match is
// the first one after where it was.
TEST(ReceiveFindTest, TheMatchKeepsItsLineWhileLinesComeAndGo) {
    Term t;
    const Bytes big(LineAssembly::kViewLine, 'x');  // shown whole: two fill the view
    t.Receive(big + "\r\nfind me 1\r\nfind me 2\r\n");
    sim::SimReceiveView& rx = t.view.rx;
    // Uses at(), so an index of -1 throws and fails the test instead of reading outside the lines.
    auto shown = [&] { return rx.lines.at(static_cast<std::size_t>(rx.found.index)); };
    ReceiveFind find(rx);
    find.SetText("FIND");
    ASSERT_EQ(find.Count(), 2);
    find.Previous();
    ASSERT_EQ(shown(), "find me 1");
    const int before = rx.found.index;
    // The number of the view's first line before the push. Its growth afterwards is how many lines
    // have left the front.
    const std::uint64_t gone = rx.FirstLineNumber();
    // A second big line pushes the first out of the view.
    t.Receive(big + "\r\nfind me 3\r\n");
    const int left = static_cast<int>(rx.FirstLineNumber() - gone);
    ASSERT_GT(left, 0);
    find.Next();
    EXPECT_EQ(shown(), "find me 2");
    EXPECT_EQ(find.CountText(), "2 of 3");
    find.Previous();
    EXPECT_EQ(shown(), "find me 1");
    // The same line now stands as many rows higher as lines have left in front of it.
    EXPECT_EQ(rx.found.index, before - left);
    // A third takes the match shown with it.
    t.Receive(big + "\r\n");
    ASSERT_EQ(std::count(rx.lines.begin(), rx.lines.end(), Bytes("find me 1")), 0);
    // "find me 2" has left as well, so the first match after the old place is "find me 3", now the
    // sole one.
    find.Next();
    EXPECT_EQ(shown(), "find me 3");
    EXPECT_EQ(find.CountText(), "1 of 1");
    find.End();
    EXPECT_EQ(rx.found.index, -1);
}

// ---- time stamps ----

constexpr std::int64_t kNoon = ((12 * 60 + 3) * 60 + 4) * 1000 + 567;  // 12:03:04.567

TEST(TimeStamps, EachCompletedLineBeginsWithItsFirstBytesTime) {
    Term t;
    // Sets the start of the day so that the simulated clock reads kNoon at this moment, whatever
    // start-up took.
    t.loop.dayStartMs = kNoon - t.loop.nowMs();
    t.form->TimeStampsClick();
    EXPECT_TRUE(t.view.Checked(Ctl::TimeStamps));
    t.Receive("first\r\nsec");
    t.loop.advanceBy(1500);
    t.Receive("ond\r\n\r\nthi");
    t.loop.advanceBy(3600 * 1000);
    t.Receive("rd\r");
    // "sec" came at 04.567 and its end 1.5 s later, yet the line has the earlier time. "thi" came
    // at 06.067 and keeps that though "rd" follows an hour later. The last, empty entry is the
    // line just begun, which has no stamp yet.
    const std::vector<Bytes> want = {"12:03:04.567 first", "12:03:04.567 second", "12:03:06.067 ", "12:03:06.067 third",
                                     ""};
    // Guards the subtraction below, which would otherwise reach before the first line. Only the
    // last five are compared, as the view may hold earlier ones.
    ASSERT_GE(t.view.rx.lines.size(), want.size());
    const std::vector<Bytes> got(t.view.rx.lines.end() - static_cast<std::ptrdiff_t>(want.size()),
                                 t.view.rx.lines.end());
    EXPECT_EQ(got, want);
    // The line still coming has none, and the line itself never holds it.
    t.Receive("four");
    EXPECT_EQ(t.st().PartialLine.view(), "four");
}

// Off (never on, or on and off again), the view is what it always was.
TEST(TimeStamps, OffTheViewIsUnchanged) {
    // Mixes line ends, an empty line, a tab, backspaces and an unfinished line, and is compared
    // with a terminal that was never switched.
    const Bytes stream = "one\r\ntwo\r\n\r\n\tthree\b\bee\rfo";
    Term plain, toggled;
    toggled.form->TimeStampsClick();
    toggled.form->TimeStampsClick();
    EXPECT_FALSE(toggled.view.Checked(Ctl::TimeStamps));
    plain.Receive(stream);
    toggled.Receive(stream);
    EXPECT_EQ(toggled.view.rx.lines, plain.view.rx.lines);
}

// Gives each test a directory named after the process, removed with its contents afterwards, so
// that parallel runs do not share files.
class StampedLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "pilotrix_stamps_" + std::to_string(::getpid());
        ::mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Logs the stream to a file in dir_ and returns what the file holds. The dialog's answer must
    // be queued before the log is opened, and the file is read after closing, when it is complete.
    // The fixed date and time make the header predictable.
    std::string Log(Term& t, const char* name, const Bytes& stream) {
        const std::string path = dir_ + "/" + name;
        t.desktop.dateText = "15.12.2026";
        t.desktop.timeText = "21:47:20";
        t.filebox.answers.push_back([path](sim::SimFileDialog& d) {
            d.fileName = path;
            return true;
        });
        t.form->Guard([&] { t.form->OpenLogFileClick(); });
        t.Receive(stream);
        t.form->Guard([&] { t.form->CloseLogFileClick(); });
        return testfiles::ReadFile(path);
    }
    std::string dir_;
};

TEST_F(StampedLogTest, OffTheLogIsByteIdentical) {
    const Bytes stream = "one\r\ntwo\r\n\r\nthr";
    // The unfinished "thr" is missing here: the log takes completed lines only.
    const std::string today = "Velmora Starterkit Pilotrix Logfile 15.12.2026 21:47:20\r\none\r\ntwo\r\n\r\n";
    Term plain, viewOnly, toggled;
    // Stamps in the view and stamps in the log are separate choices, so this one must leave the
    // log alone.
    viewOnly.form->TimeStampsClick();
    toggled.form->LogTimeStampsClick();
    toggled.form->LogTimeStampsClick();
    EXPECT_EQ(Log(plain, "plain.log", stream), today);
    EXPECT_EQ(Log(viewOnly, "view.log", stream), today);
    EXPECT_EQ(Log(toggled, "toggled.log", stream), today);
}

TEST_F(StampedLogTest, InTheLogTheHeaderSaysSoAndEveryLineHasIt) {
    Term t;
    t.loop.dayStartMs = kNoon - t.loop.nowMs();
    t.form->LogTimeStampsClick();
    EXPECT_TRUE(t.view.Checked(Ctl::LogTimeStamps));
    EXPECT_EQ(Log(t, "stamped.log", "one\r\ntwo\r\n"),
              "Velmora Starterkit Pilotrix Logfile 15.12.2026 21:47:20 with time stamps\r\n"
              "12:03:04.567 one\r\n12:03:04.567 two\r\n");
    // The view has none unless asked.
    EXPECT_EQ(t.view.rx.lines.at(t.view.rx.lines.size() - 2), "two");
    EXPECT_TRUE(t.view.Enabled(Ctl::LogTimeStamps));
}

// With stamps everywhere, the capture still gets the records as they came;
// the log and the view have the same lines behind their stamps.
TEST_F(StampedLogTest, TheCaptureNeverGetsThem) {
    Term t;
    t.loop.dayStartMs = kNoon - t.loop.nowMs();
    t.desktop.programPath = dir_ + "/pilotrix";  // the capture goes beside it
    t.form->TimeStampsClick();
    t.form->LogTimeStampsClick();
    t.st().UploadMode = CaptureMode::AutoOnceIdle;
    // The capture runs from the line beginning with S0 through the one beginning with S8, so
    // "after" is in the log but not in the captured file.
    t.st().StartSequence = "S0";
    t.st().StopSequence = "S8";
    const std::string log = dir_ + "/capture.log";
    t.filebox.answers.push_back([log](sim::SimFileDialog& d) {
        d.fileName = log;
        return true;
    });
    t.form->Guard([&] { t.form->OpenLogFileClick(); });
    // Queued once the log's own dialog has taken its answer. Refusing the new name leaves the
    // capture as prxtmp.txt, which is read below.
    t.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });  // the rename: kept as it is
    t.Receive("S00F00\r\nS1130000AA\r\nS80400\r\nafter\r\n");
    t.form->Guard([&] { t.form->CloseLogFileClick(); });
    EXPECT_EQ(testfiles::ReadFile(dir_ + "/prxtmp.txt"), "S00F00\r\nS1130000AA\r\nS80400\r\n");
    const std::string logged = testfiles::ReadFile(log);
    // Skips the header, which ends at the first line end.
    EXPECT_EQ(logged.substr(logged.find("\r\n") + 2),
              "12:03:04.567 S00F00\r\n12:03:04.567 S1130000AA\r\n12:03:04.567 S80400\r\n12:03:04.567 after\r\n");
    // The last entry is the empty line begun after the final line end, so the newest completed
    // line is the one before it.
    EXPECT_EQ(t.view.rx.lines.at(t.view.rx.lines.size() - 2), "12:03:04.567 after");
}

// The choice goes with a log from its opening: while one is open it stays.
TEST_F(StampedLogTest, TheChoiceIsFixedWhileALogIsOpen) {
    Term t;
    t.desktop.dateText = "15.12.2026";
    t.desktop.timeText = "21:47:20";
    const std::string path = dir_ + "/open.log";
    t.filebox.answers.push_back([path](sim::SimFileDialog& d) {
        d.fileName = path;
        return true;
    });
    t.form->Guard([&] { t.form->OpenLogFileClick(); });
    // The header says once whether the lines are stamped; a switch halfway would make it wrong for
    // the rest of the log.
    EXPECT_FALSE(t.view.Enabled(Ctl::LogTimeStamps));
    t.form->Guard([&] { t.form->CloseLogFileClick(); });
    EXPECT_TRUE(t.view.Enabled(Ctl::LogTimeStamps));
}

}  // namespace
