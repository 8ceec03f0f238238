/*
 * Runs the program's start-up and its ways of ending against a simulated rig, in which port,
 * window, dialogs and clock can be inspected. A table drives start-up with different command lines
 * and compares the resulting state, panels and selectors; single tests then look at exact send
 * times, a failed connect and the waits. The exit tests open a log and a capture file on real disk
 * paths, end the program by button, window or EndNow, and check what reached the files. Anything
 * that must happen during a wait is scheduled on the rig's loop before the call that waits,
 * because that call returns only when its waits are over.
 */
#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

// Each row names only what differs from these defaults: the 16-bit kit on
// COM1 at 9600 with two stop bits, no file, connected, "Ready".
struct StartupCase {
    const char* name;
    std::vector<Bytes> params = {};
    // Designated initializers must follow the order of these fields. The indices count from 0, so
    // COM3 is portIndex 2, while kitType counts from 1: -SK8 gives 1, the default 2 and -SK32
    // gives 3. Baud index 0 is 300, 4 is 9600 and 6 is 38400.
    int kitType = 2, baudIndex = 4, portIndex = 0, stopBitsIndex = 2;
    bool longDelay = false, close = false, run = false, flash = false;
    int delaySteps = 0;  // "Connecting..." steps
    const char* panel0 = "Ready";
    const char* panel3 = "";
    const char* currentFile = "";
    const char* initialDir = nullptr;  // nullptr: untouched
    bool connected = true;
};

// Program files the start-up can read, and a folder, under a folder of the
// test's own, which "$T" names in the table; "../demo" is a file beside the
// test's working folder.
const std::string& Root() {
    // Built once, on the first call, and then shared by the tests of this process; the process id
    // keeps test programs running side by side out of each other's folder.
    static const std::string root = [] {
        // A '.' makes a last parameter a program file, so the folder may
        // hold one only where the table puts it (mktemp -d names hold one).
        std::string base = ::testing::TempDir();
        if (base.find('.') != std::string::npos) base = "/tmp/";
        const std::string r = base + "pilotrix_startup_" + std::to_string(::getpid());
        // A folder left by an earlier process with the same id is removed first. The tests change
        // into cwd, which makes "../demo" the file demo directly under the root.
        std::system(("rm -rf '" + r + "' && mkdir -p '" + r + "/work/projects' '" + r + "/w' '" + r + "/cwd'").c_str());
        // An end record alone is enough for a program file: the tests here look at how a download
        // starts, not at its data.
        for (const char* f : {"/work/demo.mhx", "/w/a.mhx", "/demo"})
            std::ofstream(r + f, std::ios::binary) << "S9030000FC\r\n";
        std::ofstream(r + "/work/demo.hex", std::ios::binary) << ":00000001FF\r\n";
        return r;
    }();
    return root;
}

Bytes Here(Bytes s) {
    // The search starts from the front again after each replacement, so the root path must not
    // contain "$T" itself, or the loop would not end.
    for (std::size_t at; (at = s.find("$T")) != Bytes::npos;) s.replace(at, 2, Root());
    return s;
}

// The working folder belongs to the whole process, so it is put back when the scope ends, also
// after a failed check. get_current_dir_name allocates its result, which the destructor frees
// after the last use.
struct InCwd {
    explicit InCwd(const std::string& dir) : was(::get_current_dir_name()) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
    ~InCwd() {
        EXPECT_EQ(::chdir(was), 0);
        std::free(was);
    }
    char* was;
};

std::string Show(const std::vector<Bytes>& v) {
    std::string s;
    // The brackets make blanks visible in a failure message: the parameter " $T/work/projects" is
    // shown with its leading blank inside them.
    for (auto& p : v) s += "[" + p + "]";
    return s;
}

// The table's cases run under the suite name Table/Startup; the plain TEST(Startup, ...) cases
// further down do not use this fixture.
class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, OptionsAndLastParameter) {
    const StartupCase& c = GetParam();
    std::vector<Bytes> params;
    for (const Bytes& p : c.params) params.push_back(Here(p));
    // Declared before the rig, so the old working folder comes back only after the rig is
    // destroyed.
    const InCwd cwd(Root() + "/cwd");
    SimRig rig(params);
    // A known value set before start-up, so that a row without initialDir can prove the folder was
    // left alone.
    rig.filebox.initialDir = "/home/user";
    rig.Start();
    const AppState& st = rig.st();
    SCOPED_TRACE(Show(c.params));
    EXPECT_EQ(st.KitType, c.kitType);
    EXPECT_EQ(st.BaudIndex, c.baudIndex);
    EXPECT_EQ(st.PortIndex, c.portIndex);
    EXPECT_EQ(st.StopBitsIndex, c.stopBitsIndex);
    // The transmit delay follows the kit alone: it is expected for kit type 1 and for no other.
    EXPECT_EQ(st.TxDelay, c.kitType == 1);
    EXPECT_EQ(st.LongStartDelay, c.longDelay);
    EXPECT_EQ(st.CloseAfterDownload, c.close);
    EXPECT_EQ(st.RunAfterDownload, c.run);
    EXPECT_EQ(st.FlashMode, c.flash);
    auto p0 = rig.view.PanelHistory(0);
    // Counted in the history, since the panel itself shows only its last text. 9600 baud gives 2
    // steps, 300 baud 6 and 38400 none. The long delay makes nine times as many, 18 and 54, except
    // with kit type 1, where it stays at 2.
    EXPECT_EQ(std::count(p0.begin(), p0.end(), "Connecting..."), c.delaySteps);
    EXPECT_EQ(rig.view.Status(0), c.panel0);
    EXPECT_EQ(rig.view.Status(3), Here(c.panel3));
    EXPECT_EQ(st.CurrentFile, Here(c.currentFile));
    // A leading blank is dropped here but kept in CurrentFile and in the panel, as the row
    // directory_leading_blank shows.
    EXPECT_EQ(rig.filebox.initialDir, c.initialDir ? Here(c.initialDir) : "/home/user");
    EXPECT_EQ(rig.port.IsPortOpen(), c.connected);
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), c.connected ? "Disconnect" : "&Connect");
    // The selectors show what start-up chose.
    EXPECT_EQ(rig.view.ItemIndex(Ctl::COMsetting), st.PortIndex);
    EXPECT_EQ(rig.view.ItemIndex(Ctl::Baudsetting), st.BaudIndex);
    // The selector counts from 0, KitType from 1.
    EXPECT_EQ(rig.view.ItemIndex(Ctl::Kitsetting), st.KitType - 1);
    // Defaults that no option touches.
    EXPECT_EQ(st.RxLineLimit, 500);
    EXPECT_EQ(st.FlashPhase, 1);
    EXPECT_EQ(st.DataBitsIndex, 3);
    EXPECT_EQ(st.ParityIndex, 2);
    EXPECT_TRUE(st.TerminalOutput);
    // The dialogs exist only after start-up.
    EXPECT_TRUE(st.InfoReady && st.ComDialogReady && st.UploadDialogReady);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Startup, ::testing::Values(
    StartupCase{.name = "no_parameter", .params = {}, .panel0 = "Starterkit16 : no Tx delay ", .connected = false},
    StartupCase{.name = "unknown_parameter_connects", .params = {"xyz"}},
    StartupCase{.name = "mixed_case_selects_nothing", .params = {"-Sk8"}},
    StartupCase{.name = "upper_kit8", .params = {"-SK8"}, .kitType = 1},
    StartupCase{.name = "lower_kit8", .params = {"-sk8"}, .kitType = 1},
    StartupCase{.name = "kit32_one_stop_bit", .params = {"-SK32"}, .kitType = 3, .stopBitsIndex = 0},
    StartupCase{.name = "kit8_forces_9600", .params = {"-SK8", "-I19200"}, .kitType = 1},
    StartupCase{.name = "later_baud_wins", .params = {"-I19200", "-I300"}, .baudIndex = 0},
    StartupCase{.name = "port_5_selects_nothing", .params = {"5"}},
    // -C with nothing to download ends before connecting.
    StartupCase{.name = "port_and_flags", .params = {"3", "-c", "-R", "-f"}, .portIndex = 2, .close = true, .run = true,
                .flash = true, .panel0 = "Starterkit16 : no Tx delay ", .connected = false},
    StartupCase{.name = "file_at_9600", .params = {"1", "-SK16", "-I9600", "$T/work/demo.mhx"}, .delaySteps = 2,
                .panel3 = "$T/work/demo.mhx", .currentFile = "$T/work/demo.mhx"},
    StartupCase{.name = "file_long_delay", .params = {"-D", "$T/work/demo.mhx"}, .longDelay = true, .delaySteps = 18,
                .panel3 = "$T/work/demo.mhx", .currentFile = "$T/work/demo.mhx"},
    StartupCase{.name = "file_long_delay_kit8", .params = {"-D", "-SK8", "$T/work/demo.hex"}, .kitType = 1,
                .longDelay = true, .delaySteps = 2, .panel3 = "$T/work/demo.hex", .currentFile = "$T/work/demo.hex"},
    StartupCase{.name = "file_300_baud", .params = {"-I300", "$T/w/a.mhx"}, .baudIndex = 0, .delaySteps = 6,
                .panel3 = "$T/w/a.mhx", .currentFile = "$T/w/a.mhx"},
    StartupCase{.name = "file_300_baud_long_kit32", .params = {"-I300", "-d", "-SK32", "$T/w/a.mhx"}, .kitType = 3,
                .baudIndex = 0, .stopBitsIndex = 0, .longDelay = true, .delaySteps = 54, .panel3 = "$T/w/a.mhx",
                .currentFile = "$T/w/a.mhx"},
    StartupCase{.name = "file_38400_no_step", .params = {"-I38400", "$T/w/a.mhx"}, .baudIndex = 6,
                .panel3 = "$T/w/a.mhx", .currentFile = "$T/w/a.mhx"},
    StartupCase{.name = "directory", .params = {"$T/work/projects"}, .delaySteps = 2,
                .panel3 = "defaultpath=$T/work/projects", .currentFile = "$T/work/projects",
                .initialDir = "$T/work/projects"},
    StartupCase{.name = "directory_leading_blank", .params = {" $T/work/projects"}, .delaySteps = 2,
                .panel3 = "defaultpath= $T/work/projects", .currentFile = " $T/work/projects",
                .initialDir = "$T/work/projects"},
    StartupCase{.name = "relative_with_dot_is_a_file", .params = {"../demo"}, .delaySteps = 2, .panel3 = "../demo",
                .currentFile = "../demo"},
    StartupCase{.name = "file_without_directory_is_ignored", .params = {"demo.mhx"}},
    StartupCase{.name = "long_delay_runs_baud_handler", .params = {"-D"}, .longDelay = true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Startup, NoParameterSendsNothingAndKeepsThePortClosed) {
    SimRig rig;
    rig.Start();
    EXPECT_TRUE(rig.port.opens.empty());
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.view.PanelHistory(0), std::vector<Bytes>{"Starterkit16 : no Tx delay "});
    // The simulated clock has not moved: without a parameter start-up waits for nothing.
    EXPECT_EQ(rig.loop.nowMs(), 0);
}

TEST(Startup, CommandLineFileWaitsThenSendsEscapeAndStartsTheDownload) {
    SimRig rig({"1", "-SK16", "-I9600", Root() + "/work/demo.mhx"});
    rig.Start();
    // Connect's 11 ms reset pulse, two delay steps of 680 ms, ESC and one
    // more settle wait, then the reload: ESC, settle, the command word and CR.
    std::vector<std::pair<std::int64_t, Bytes>> sent;
    // Reduced to time and bytes, so that one comparison covers content, order and timing.
    for (auto& s : rig.port.sent) sent.emplace_back(s.t, s.bytes);
    // The first ESC comes at 11 + 2 * 680 = 1371 ms, the second after one settle wait at 2051, and
    // the command word after another at 2731. The CR is a send of its own at the same time.
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, Bytes>>{
                        {1371, "\x1b"}, {2051, "\x1b"}, {2731, "HEXDWL"}, {2731, "\r"}}));
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::AwaitingEcho);
    // Connect pulsed DTR once, at the start.
    ASSERT_EQ(rig.port.dtr.size(), 2u);
    // A pulse is two entries, on and then off; their number is asserted first because the entries
    // are indexed here.
    EXPECT_TRUE(rig.port.dtr[0].on);
    EXPECT_FALSE(rig.port.dtr[1].on);
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::Download);
    EXPECT_TRUE(rig.filebox.shown.empty());  // no dialog for a command-line file
}

TEST(Startup, FailedConnectIsReportedAndStartupGoesOn) {
    SimRig rig({"2", Root() + "/work/demo.mhx"});
    // The array counts from 0, so entry 1 is the COM2 that parameter "2" selects. It has to be set
    // before Start, which makes the connection attempt.
    rig.port.available[1] = false;
    rig.Start();
    auto p0 = rig.view.PanelHistory(0);
    // Looked up in the history, because start-up goes on and "Ready" has replaced the error by the
    // time Start returns.
    EXPECT_NE(std::find(p0.begin(), p0.end(), "Error: could not connect!"), p0.end());
    EXPECT_EQ(rig.view.Status(0), "Ready");
    EXPECT_EQ(rig.desktop.beeps.size(), 1u);
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "&Connect");
    EXPECT_FALSE(rig.view.Enabled(Ctl::Download));
    // Not even the ESC of the start-up goes out, although a file was named.
    EXPECT_TRUE(rig.port.sent.empty());
}

TEST(Startup, DialogsAreNotAvailableDuringTheStartupWaits) {
    SimRig rig({Root() + "/work/demo.mhx"});
    // Both start as true, so the checks for false also prove that the scheduled function ran.
    bool infoDuringWait = true, comDuringWait = true;
    // 500 ms lies inside the start-up delay, which at 9600 baud lasts until 1371 ms.
    rig.loop.at(500, [&] {
        infoDuringWait = rig.st().InfoReady;
        comDuringWait = rig.st().ComDialogReady;
        rig.form->Image1Click();
    });
    rig.Start();
    EXPECT_FALSE(infoDuringWait);
    EXPECT_FALSE(comDuringWait);
    EXPECT_EQ(rig.infosheetShown, 0);
    // The same click that did nothing during the wait now opens the sheet, and the menu entry
    // opens it a second time, hence the count of 2.
    rig.form->Image1Click();
    rig.form->About2Click();
    EXPECT_EQ(rig.infosheetShown, 2);
}

TEST(Startup, RunsOnlyOnTheFirstActivation) {
    SimRig rig({"-SK8"});
    rig.Start();
    // A value that start-up would not leave behind: a second run would apply -SK8 again, set the
    // kit back to 1 and open the port once more.
    rig.st().KitType = 3;
    rig.form->FormActivate();
    EXPECT_EQ(rig.st().KitType, 3);
    EXPECT_EQ(rig.port.opens.size(), 1u);
}

// Exit and closing the window close the open files first.
class ExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "pilotrix_exit_" + std::to_string(::getpid());
        std::string cmd = "mkdir -p '" + dir_ + "'";
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        std::system(cmd.c_str());
    }
    // Puts the rig into the state of an open log by hand: file, name, flag and the two buttons
    // must agree, since the exit tests check them afterwards. A failed ASSERT leaves this helper
    // only, not the calling test.
    void OpenLog(SimRig& rig) {
        AppState& st = rig.st();
        ASSERT_TRUE(st.LogFile.Rewrite(dir_ + "/log.txt"));
        st.LogFileName = dir_ + "/log.txt";
        st.Logging = true;
        st.LogFile.WriteLine("line one");
        rig.view.SetEnabled(Ctl::OpenLogFile, false);
        rig.view.SetEnabled(Ctl::CloseLogFile, true);
    }
    // The counterpart for a running capture. The file name is set first because Rewrite and the
    // later "closed" message both use it.
    void OpenCapture(SimRig& rig) {
        AppState& st = rig.st();
        st.UploadFileName = dir_ + "/prxtmp.txt";
        ASSERT_TRUE(st.UploadFile.Rewrite(st.UploadFileName));
        st.Uploading = true;
        st.UploadMode = CaptureMode::AutoContinuousActive;
        st.UploadFile.WriteLine("S00F0000");
    }
    std::string dir_;
};

TEST_F(ExitTest, WithoutOpenFilesClosesTheWindowOnly) {
    SimRig rig;
    rig.Start();
    rig.form->QuitBtnClick();
    EXPECT_TRUE(rig.view.closed);
    EXPECT_TRUE(rig.loop.quitRequested());
    EXPECT_EQ(rig.view.Status(3), "");
    // The start-up text is still there: with no file open, exit writes to neither panel.
    EXPECT_EQ(rig.view.Status(0), "Starterkit16 : no Tx delay ");
}

TEST_F(ExitTest, ClosesLogThenCaptureAndKeepsTheCaptureName) {
    SimRig rig;
    rig.Start();
    OpenLog(rig);
    OpenCapture(rig);
    rig.form->QuitBtnClick();
    EXPECT_TRUE(rig.view.closed);
    EXPECT_FALSE(rig.st().Logging);
    EXPECT_FALSE(rig.st().Uploading);
    EXPECT_EQ(rig.st().UploadMode, CaptureMode::AutoContinuousActive);  // Exit changes no mode
    // The history keeps the order of the messages, which shows that the log is closed before the
    // capture file.
    EXPECT_EQ(rig.view.PanelHistory(3), (std::vector<Bytes>{"Logfile: none", dir_ + "/prxtmp.txt closed"}));
    EXPECT_EQ(rig.view.Status(0), "Logfile closed");
    EXPECT_TRUE(rig.view.Enabled(Ctl::OpenLogFile));
    EXPECT_FALSE(rig.view.Enabled(Ctl::CloseLogFile));
    // WriteLine ends a line with CR and LF, and the line is complete on disk once exit has closed
    // the file.
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\n");
    EXPECT_EQ(ReadFile(dir_ + "/prxtmp.txt"), "S00F0000\r\n");
    EXPECT_TRUE(rig.filebox.shown.empty());  // no rename offered
}

TEST_F(ExitTest, CloseBoxDoesTheSameAsExit) {
    SimRig rig;
    rig.Start();
    OpenLog(rig);
    // Goes through the window instead of the button, so both ways out must lead to the same
    // closing of files.
    rig.view.CloseWindow();
    EXPECT_TRUE(rig.view.closed);
    EXPECT_FALSE(rig.st().Logging);
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\n");
}

TEST_F(ExitTest, CaptureFileThatCannotBeClosedIsReportedAndTheProgramEnds) {
    SimRig rig;
    rig.Start();
    rig.st().Uploading = true;  // the file itself is not open
    rig.st().UploadFileName = "/x/prxtmp.txt";
    rig.form->QuitBtnClick();
    // The "closed" text is written before the close is tried, so the error follows it in the
    // history. Unlike a log that cannot be flushed, this failure does not stop the exit.
    EXPECT_EQ(rig.view.PanelHistory(3), (std::vector<Bytes>{"/x/prxtmp.txt closed", "upload-file already closed !"}));
    EXPECT_TRUE(rig.view.closed);
}

TEST_F(ExitTest, LogThatCannotBeFlushedKeepsTheWindowOpen) {
    SimRig rig;
    rig.Start();
    AppState& st = rig.st();
    const std::string path = ::testing::TempDir() + "pilotrix_full_exit_" + std::to_string(::getpid());
    // The file must be open before the disk is made full. The path is then unlinked while the
    // handle stays usable, so nothing is left behind in the temporary folder.
    ASSERT_TRUE(st.LogFile.Rewrite(path));
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    ::unlink(path.c_str());
    st.Logging = true;
    // The call itself reports nothing to the test; the error comes out when closing the window
    // closes the log.
    st.LogFile.WriteLine("lost on a full disk");
    rig.view.CloseWindow();
    // The failed log stops the closing: the window stays and the loop is not asked to quit, so the
    // user sees the box with the program still running.
    EXPECT_FALSE(rig.view.closed);
    EXPECT_FALSE(rig.loop.quitRequested());
    ASSERT_EQ(rig.desktop.boxes.size(), 1u);
    EXPECT_EQ(rig.desktop.boxes[0].kind, "error");
    EXPECT_EQ(rig.desktop.boxes[0].text, "I/O-Fehler 28");  // ENOSPC
}

TEST_F(ExitTest, ExitDuringAWaitClosesFilesAtOnceAndEndsAfterTheWait) {
    SimRig rig({Root() + "/work/demo.mhx"});
    std::int64_t exitAt = -1;
    rig.loop.at(300, [&] {
        OpenLog(rig);
        rig.form->Guard([&] { rig.form->QuitBtnClick(); });
        // Taken after the click returns. The value 300 shows that exit closed the files without
        // waiting for the start-up delay to finish.
        exitAt = rig.loop.nowMs();
    });
    rig.Start();
    EXPECT_EQ(exitAt, 300);
    EXPECT_TRUE(rig.view.closed);
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\n");
    // The start-up routine ran to its end before the program could end.
    EXPECT_EQ(rig.view.Status(0), "Ready");
    // The request to quit is there only for the loop to act on; it did not cut the start-up
    // routine short.
    EXPECT_TRUE(rig.loop.quitRequested());
}

// A signal or the loss of the display (EndNow) ends the program wherever it
// is: files closed and complete on disk at once, every wait over, nothing
// more sent to the kit, no box.
TEST_F(ExitTest, EndNowDuringTheStartUpDelaySendsNothingMore) {
    SimRig rig({"1", "-D", Root() + "/work/demo.mhx"});
    // With -D the delay is 18 steps of 680 ms after the 11 ms pulse and would last until 12251 ms,
    // so 2000 ms falls well inside it.
    rig.loop.at(2000, [&] {
        OpenLog(rig);
        OpenCapture(rig);
        rig.form->EndNow();
    });
    rig.Start();
    EXPECT_EQ(rig.loop.nowMs(), 2000);  // the remaining ten seconds are not waited
    EXPECT_TRUE(rig.loop.quitRequested());
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\n");
    EXPECT_EQ(ReadFile(dir_ + "/prxtmp.txt"), "S00F0000\r\n");
    // The ESC that follows the delay must be missing; what was sent before the end may stay in the
    // list.
    for (auto& s : rig.port.sent) EXPECT_LT(s.t, 2000) << s.bytes;
    EXPECT_TRUE(rig.desktop.boxes.empty());
    // With the log open, a received line would be written to it, so an unchanged log file shows
    // that the input was dropped.
    rig.port.Arrive("late\r");  // nothing more is handled
    rig.loop.processPending();
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\n");
}

TEST_F(ExitTest, EndNowInsideABoxDuringGoEndsTheWaitsAndSendsNothingMore) {
    SimRig rig({"1"});
    rig.Start();
    OpenLog(rig);
    // Received before the end, so this line has to be in the log file afterwards.
    rig.Receive("kit line\r");
    // Go's first pause; the signal comes while a box opened inside it.
    rig.loop.after(50, [&] {
        // The queued function runs when the box opens and its result is the box's answer. EndNow
        // is thus called with the box, the loop's callback and Go's pause all still on the stack.
        rig.desktop.answers.push_back([&] {
            rig.form->EndNow();
            return MsgResult::Cancel;
        });
        rig.desktop.MessageBox("?", "", MsgButtons::OkCancel, MsgIcon::Stop);
    });
    const std::int64_t t0 = rig.loop.nowMs();
    // Drops what connecting sent, so the list holds only what Go sends.
    rig.port.sent.clear();
    rig.form->Guard([&] { rig.form->gobtnClick(); });
    // Go returns at the very moment of the signal: neither the rest of its pause nor a later one
    // is waited for.
    EXPECT_EQ(rig.loop.nowMs(), t0 + 50);
    ASSERT_EQ(rig.port.sent.size(), 1u);  // the ESC before the signal, then nothing
    EXPECT_EQ(rig.port.sent[0].bytes, "\x1b");
    EXPECT_EQ(ReadFile(dir_ + "/log.txt"), "line one\r\nkit line\r\n");
    EXPECT_TRUE(rig.loop.quitRequested());
}

TEST_F(ExitTest, EndNowWithAFileThatCannotBeClosedWritesStderrNotABox) {
    SimRig rig;
    rig.Start();
    AppState& st = rig.st();
    const std::string full = dir_ + "/full.log";
    ASSERT_TRUE(st.LogFile.Rewrite(full));
    ASSERT_TRUE(testfiles::MakeDiskFull(full));
    st.LogFileName = full;
    st.Logging = true;
    st.LogFile.WriteLine("lost on a full disk");
    // A second, healthy file after the failing log: the error on the first must not keep the
    // second from being closed.
    OpenCapture(rig);
    ::testing::internal::CaptureStderr();
    rig.form->EndNow();
    std::string err = ::testing::internal::GetCapturedStderr();
    // The message carries the file's name and the error number, as there is no box to show them.
    // In contrast to closing the window, the program ends in spite of the error.
    EXPECT_NE(err.find(full + ": I/O-Fehler 28"), std::string::npos) << err;
    EXPECT_TRUE(rig.desktop.boxes.empty());
    EXPECT_EQ(ReadFile(dir_ + "/prxtmp.txt"), "S00F0000\r\n");  // closed all the same
    EXPECT_TRUE(rig.loop.quitRequested());
}

}  // namespace
