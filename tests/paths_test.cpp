// File names as a Linux user has them: the file system's bytes from the
// command line and the dialogs to the file, shown in the code page only.
#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/file_places.h"
#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

TEST(PathText, ShowsThePathInTheCodePageWithQuestionMarks) {
    struct Case {
        std::string path, shown;
    };
    const std::vector<Case> cases = {
        {"/home/a/demo.mhx", "/home/a/demo.mhx"},
        {"/h/\xC3\xBC"
         "ber",
         "/h/\xFC"
         "ber"},                                 // ü is in the code page
        {"/h/\xE2\x82\xAC.log", "/h/\x80.log"},  // so is €
        {"/h/\xC5\x82\xC3\xB3"
         "d\xC5\xBA",
         "/h/?\xF3"
         "d?"},  // ł and ź are not
        {"/h/\xD1\x82\xD0\xB5\xD1\x81\xD1\x82"
         "1",
         "/h/????1"},                         // тест1
        {"/h/\xE6\x97\xA5.txt", "/h/?.txt"},  // 日
        {"/h/a\xFF"
         "b",
         "/h/a?b"},                // not UTF-8
        {"/h/\xC0\xAF", "/h/??"},  // an overlong "/"
        {"/h/\xC3", "/h/?"},       // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(PathText(c.path), c.shown) << c.path;
    EXPECT_EQ(PathUtf8("/h/a\xFF"
                       "b\xD1\x82"),
              "/h/a\xEF\xBF\xBD"
              "b\xD1\x82");
}

// Each test gets a fresh folder.
struct Folder : ::testing::Test {
    Folder() {
        root = ::testing::TempDir() + "pilotrix_paths_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        ::mkdir(root.c_str(), 0700);
    }
    ~Folder() override { std::system(("rm -rf '" + root + "'").c_str()); }
    std::string Dir(const std::string& name) {
        std::string d = root + "/" + name;
        ::mkdir(d.c_str(), 0700);
        return d;
    }
    static inline int serial = 0;
    std::string root;
};

// Folder and file names in several alphabets.
struct Names : Folder, ::testing::WithParamInterface<const char*> {};

const char* const kNames[] = {
    "\xC3\xBC"
    "ber",  // über
    "\xC5\x82\xC3\xB3"
    "d\xC5\xBA",  // łódź
    "\xE2\x82\xAC"
    "uro",  // €uro
    "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82"
    "1",                                             // тест1
    "caf\xC3\xA9 \xD0\xB4\xD0\xB0\xD0\xBC\xD0\xBF",  // café дамп
    "raw\xFF\xFE",                                   // not UTF-8
};

std::string Printable(const std::string& s) { return PathUtf8(s); }

Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

std::vector<Bytes> Records() {
    return {SRec(0, 0, {'o', 'k'}), SRec(2, 0xFF0000, {1, 2, 3, 4}), SRec(8, 0xFF0000, {})};
}

// A look-alike of the path without its characters beyond ASCII, as a
// conversion through the code page would make it: never to be read instead.
std::string Decoy(const std::string& dir) {
    std::string d;
    for (char c : dir)
        if (static_cast<unsigned char>(c) < 0x80) d += c;
    return d;
}

using PathDownload = Names;

// The program file under a folder of that name, from the command line and
// from the dialog: the kit gets that file's lines, not a look-alike's.
TEST_P(PathDownload, CommandLineAndDialogReachTheNamedFile) {
    std::string dir = Dir(GetParam());
    std::string file = dir + "/demo.mhx";
    Bytes content;
    for (auto& l : Records()) content += l + "\r\n";
    std::ofstream(file, std::ios::binary) << content;
    std::string decoy = Decoy(dir);
    ::mkdir(decoy.c_str(), 0700);
    std::ofstream(decoy + "/demo.mhx", std::ios::binary) << SRec(0, 0, {'b', 'a', 'd'}) << "\r\n";

    for (bool fromDialog : {false, true}) {
        SCOPED_TRACE(fromDialog ? "dialog" : "command line");
        std::vector<Bytes> params = {"1", "-SK16"};
        if (!fromDialog) params.push_back(file);
        SimRig rig(params);
        SimKit kit(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16));
        if (fromDialog) {
            rig.filebox.answers.push_back([file](sim::SimFileDialog& d) {
                d.fileName = file;
                return true;
            });
        }
        rig.Start();
        if (fromDialog) rig.form->Guard([&] { rig.form->DownloadClick(); });
        rig.loop.advanceBy(5000);
        EXPECT_EQ(rig.view.Status(0), "Download completed.") << Printable(file);
        EXPECT_EQ(kit.monitor().downloadLines(), 3);
        for (auto& l : Records()) EXPECT_NE(std::find(kit.fed.begin(), kit.fed.end(), l), kit.fed.end());
        EXPECT_EQ(rig.view.Status(3), (fromDialog ? "File:" : "") + PathText(file));
        EXPECT_EQ(rig.view.WindowCaption(), "Velmora Starterkit Pilotrix " + PathText(file));
        EXPECT_EQ(rig.st().CurrentFile, file);
        // Load again: the dialog opens in the file's own folder.
        rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
        rig.form->Guard([&] { rig.form->DownloadClick(); });
        ASSERT_FALSE(rig.filebox.shown.empty());
        EXPECT_EQ(rig.filebox.shown.back().initialDir, dir);
        EXPECT_EQ(rig.view.PanelHistory(3).at(rig.view.PanelHistory(3).size() - 2), "Path:" + PathText(dir));
    }
}

// A command-line file that does not exist under its real name is reported
// with that name shown, and never read under another.
TEST_P(PathDownload, MissingFileIsNotTakenForALookAlike) {
    std::string dir = Dir(GetParam());
    std::string decoy = Decoy(dir);
    ::mkdir(decoy.c_str(), 0700);
    std::ofstream(decoy + "/demo.mhx", std::ios::binary) << Records()[0] << "\r\n";
    std::string file = dir + "/demo.mhx";
    SimRig rig({"1", "-SK16", file});
    SimKit kit(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16));
    rig.Start();
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "File open error !");
    EXPECT_EQ(kit.monitor().downloadLines(), 0);
    ASSERT_FALSE(rig.desktop.boxes.empty());
    EXPECT_EQ(rig.desktop.boxes.back().text, "File Open Error !\r" + PathText(file));
}

INSTANTIATE_TEST_SUITE_P(Alphabets, PathDownload, ::testing::ValuesIn(kNames));

using PathLog = Names;

// A log is written to exactly the chosen name; a file whose name differs
// only in the characters the code page lacks is left alone.
TEST_P(PathLog, LogGoesToTheChosenName) {
    std::string dir = Dir(GetParam());
    std::string log = dir + "/report" + GetParam() + ".log";
    std::string near = dir + "/report.log";
    std::ofstream(near) << "unrelated";
    SimRig rig({"1"});
    rig.Start();
    rig.filebox.answers.push_back([log](sim::SimFileDialog& d) {
        d.fileName = log;
        return true;
    });
    rig.desktop.dateText = "d";
    rig.desktop.timeText = "t";
    rig.form->Guard([&] { rig.form->OpenLogFileClick(); });
    EXPECT_EQ(rig.view.Status(3), "Logfile:" + PathText(log));
    rig.Receive("line one\r");
    rig.form->Guard([&] { rig.form->CloseLogFileClick(); });
    EXPECT_EQ(ReadFile(log), "Velmora Starterkit Pilotrix Logfile d t\r\nline one\r\n");
    EXPECT_EQ(ReadFile(near), "unrelated");
    EXPECT_FALSE(Exists(dir + "/.log"));
}

INSTANTIATE_TEST_SUITE_P(Alphabets, PathLog, ::testing::ValuesIn(kNames));

using PathCapture = Names;

// A program under a folder of that name captures beside itself, and the
// capture is renamed to exactly the chosen name.
TEST_P(PathCapture, CaptureBesideTheProgramAndRenamedToTheChosenName) {
    std::string dir = Dir(GetParam());
    std::string target = dir + "/" + GetParam() + ".s19";
    SimRig rig({"1"});
    rig.desktop.programPath = dir + "/pilotrix";
    rig.Start();
    rig.st().UploadMode = CaptureMode::AutoOnceIdle;
    rig.st().StartSequence = "S0";
    rig.st().StopSequence = "S8";
    rig.filebox.answers.push_back([target](sim::SimFileDialog& d) {
        d.fileName = target;
        return true;
    });
    rig.Receive("S0 a\r");
    EXPECT_EQ(rig.view.Status(3), "file:" + PathText(dir + "/prxtmp.txt"));
    rig.Receive("S8 b\r");
    EXPECT_TRUE(rig.desktop.boxes.empty());
    EXPECT_EQ(ReadFile(target), "S0 a\r\nS8 b\r\n");
    EXPECT_FALSE(Exists(dir + "/prxtmp.txt"));
    EXPECT_FALSE(Exists(dir + "/.s19"));
    ASSERT_FALSE(rig.filebox.shown.empty());
    EXPECT_EQ(rig.filebox.shown.back().action, FileAction::SaveNew);
}

INSTANTIATE_TEST_SUITE_P(Alphabets, PathCapture, ::testing::ValuesIn(kNames));

// An existing folder as the last parameter is a folder, dotted or not, and
// no job; a dotted name that is no folder stays a program file, one that
// cannot be read here.
TEST_F(Folder, ExistingFolderAsLastParameterIsAFolderEvenWithADot) {
    for (const char* name : {"john.doe", "proj.v2", "\xD0\xBF.\xD1\x80"}) {
        std::string dir = Dir(name);
        SimRig rig({"1", dir});
        rig.Start();
        SCOPED_TRACE(name);
        EXPECT_EQ(rig.view.Status(3), "defaultpath=" + PathText(dir));
        EXPECT_EQ(rig.filebox.initialDir, dir);
        EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
        for (auto& s : rig.port.sent) EXPECT_NE(s.bytes, "HEXDWL");
        EXPECT_TRUE(rig.desktop.errorLines.empty());
        rig.view.CloseWindow();
        EXPECT_EQ(rig.form->ExitStatus(), exit_status::kOk);
    }
    SimRig rig({"1", root + "/no.such.folder"});
    rig.Start();
    ASSERT_EQ(rig.desktop.errorLines.size(), 1u);
    EXPECT_EQ(rig.desktop.errorLines[0].rfind("pilotrix: File Open Error ! " + root + "/no.such.folder: ", 0), 0u);
    EXPECT_EQ(rig.form->ExitStatus(), exit_status::kFileRead);
}

// The log dialog never offers the program file just loaded (Enter would
// empty it) and is a save dialog that asks before a replace.
TEST(LogDialog, OffersNoNameAndAsksBeforeAReplace) {
    SimRig rig({"1"});
    rig.Start();
    rig.filebox.answers.push_back([](sim::SimFileDialog& d) {
        d.fileName = "/work/prog.mhx";
        return true;
    });
    rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });
    rig.form->Guard([&] { rig.form->DownloadClick(); });
    rig.form->Guard([&] { rig.form->OpenLogFileClick(); });
    ASSERT_EQ(rig.filebox.shown.size(), 2u);
    EXPECT_EQ(rig.filebox.shown[0].action, FileAction::Open);
    EXPECT_EQ(rig.filebox.shown[1].title, "Open Logfile");
    EXPECT_EQ(rig.filebox.shown[1].fileName, "");
    EXPECT_EQ(rig.filebox.shown[1].action, FileAction::Save);
}

}  // namespace

namespace {

// A log or capture target that is not a regular file is refused with the
// usual texts, at once: a FIFO with or without a reader, a device, a folder.
TEST_F(Folder, NonRegularTargetsAreRefusedWithoutBlocking) {
    std::string fifo = root + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string readFifo = root + "/read-fifo";
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& target : {fifo, readFifo, std::string("/dev/null"), root}) {
        SCOPED_TRACE(target);
        SimRig rig({"1"});
        rig.Start();
        rig.filebox.answers.push_back([target](sim::SimFileDialog& d) {
            d.fileName = target;
            return true;
        });
        rig.form->Guard([&] { rig.form->OpenLogFileClick(); });
        ASSERT_EQ(rig.desktop.boxes.size(), 1u);
        EXPECT_EQ(rig.desktop.boxes[0].text, "Logfile could not be opened !");
        EXPECT_FALSE(rig.st().Logging);
        EXPECT_TRUE(rig.view.Enabled(Ctl::OpenLogFile));
    }
    char buf[8];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing reached the reader
    ::close(reader);

    // The capture file beside the program is a FIFO.
    std::string prog = Dir("prog");
    ASSERT_EQ(::mkfifo((prog + "/prxtmp.txt").c_str(), 0600), 0);
    SimRig rig({"1"});
    rig.desktop.programPath = prog + "/pilotrix";
    rig.Start();
    rig.form->Guard([&] { rig.form->UploadClick(); });
    EXPECT_EQ(rig.view.Status(3), "File error :" + prog + "/prxtmp.txt");
    EXPECT_EQ(rig.view.Status(0), "Uploading FAILED !");
    EXPECT_FALSE(rig.st().Uploading);
}

}  // namespace

namespace {

// Sets an environment variable for one scope and restores it after.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

mode_t ModeOf(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

// The capture lies beside a program the user may write to, never in a
// system folder; else in the user's state folder, made private.
TEST_F(Folder, CaptureFolderBesideTheProgramOrInTheStateFolder) {
    const std::string home = Dir("home");
    EnvVar h("HOME", home.c_str());
    EnvVar x("XDG_STATE_HOME", nullptr);
    const std::string prog = Dir("\xC3\xB6 prog");  // ö
    EXPECT_EQ(CaptureFolder(prog + "/pilotrix"), prog);
    {
        // Installed with --prefix ~/.local: bin is on PATH, by that name or
        // another one for it.
        Dir("local");
        const std::string bin = Dir("local/bin");
        EnvVar path("PATH", ("/usr/bin::relative:" + root + "/local/../local/bin:/bin").c_str());
        EXPECT_EQ(CaptureFolder(bin + "/pilotrix"), home + "/.local/state/pilotrix");
        EnvVar exact("PATH", bin.c_str());
        EXPECT_EQ(CaptureFolder(bin + "/pilotrix"), home + "/.local/state/pilotrix");
        EnvVar elsewhere("PATH", "/usr/bin:/bin");
        EXPECT_EQ(CaptureFolder(bin + "/pilotrix"), bin);
    }
    EXPECT_EQ(CaptureFolder("pilotrix"), ".");
    // /usr/bin: not beside, whoever runs it (root could write there).
    EXPECT_EQ(CaptureFolder("/usr/bin/pilotrix"), home + "/.local/state/pilotrix");
    EXPECT_EQ(ModeOf(home + "/.local/state/pilotrix"), 0700u);
    EXPECT_EQ(ModeOf(home + "/.local/state"), 0700u);
    {
        EnvVar rel("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
        EXPECT_EQ(CaptureFolder("/usr/local/bin/pilotrix"), home + "/.local/state/pilotrix");
    }
    const std::string state = root + "/st\xD0\xB0te";
    EnvVar abs("XDG_STATE_HOME", state.c_str());
    EXPECT_EQ(CaptureFolder("/opt/pilotrix/bin/pilotrix"), state + "/pilotrix");
    EXPECT_EQ(ModeOf(state + "/pilotrix"), 0700u);
}

// A normal user runs a program installed in a folder only root may write:
// the capture goes to the user's state folder and is kept there. Run in a
// child process that gives up root first (or, for a normal user already, in
// a folder made read-only).
TEST_F(Folder, NormalUserOfAReadOnlyInstallCapturesInTheStateFolder) {
    const std::string install = Dir("install");
    const std::string home = Dir("home");
    constexpr uid_t kNobody = 65534;
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chmod(this->root.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
        ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    } else {
        ASSERT_EQ(::chmod(install.c_str(), 0555), 0);
    }
    // Temporary folders above ours must let the user through.
    if (asRoot && (ModeOf(::testing::TempDir()) & 01) == 0)
        GTEST_SKIP() << "the temporary folder is closed to other users";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (asRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(10);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        if (::access(install.c_str(), W_OK) == 0) _exit(11);  // still writable: no test
        SimRig rig({"1"});
        rig.desktop.programPath = install + "/pilotrix";
        rig.Start();
        rig.form->UploadClick();
        const std::string capture = home + "/.local/state/pilotrix/prxtmp.txt";
        if (rig.view.Status(3) != "file:" + capture) _exit(12);
        rig.Receive("S1 kept\r");
        rig.desktop.answers.push_back([] { return MsgResult::Ok; });               // ESC: end the capture
        rig.filebox.answers.push_back([](sim::SimFileDialog&) { return false; });  // no rename
        rig.Type("\x1b");
        if (ReadFile(capture) != "S1 kept\r\n") _exit(13);
        if (Exists(install + "/prxtmp.txt")) _exit(14);
        if (ModeOf(home + "/.local/state/pilotrix") != 0700) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user change, 11 folder writable, 12 panel 3, 13 content, "
                                         "14 file beside the program, 15 folder mode";
    if (!asRoot) ::chmod(install.c_str(), 0755);
}

}  // namespace
