// A scripted run as CI meets it, the real program against the kit
// simulator on a pty: every run ends within a few seconds of its bound,
// with the documented status and exactly the expected stderr lines, and
// leaves no process behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"
#include "tests/ui/s_records.h"

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

using srecords::Records;
using srecords::S2;

// What a case needs around the run: its files, and what it does while the
// program runs.
struct Scene {
    std::string dir;
    // Not owned: it points at the test's local kit, which outlives the scene. Filled reads it only
    // when a text contains "$DEV".
    KitProcess* kit = nullptr;
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        // Binary mode keeps CR LF or a bare LF as given. The temporary stream closes at the end of
        // the statement, so the content is written out before the program starts.
        std::ofstream(Path(name), std::ios::binary) << content;
    }
};

// One row of the table. Rows use designated initializers, which must follow the order of these
// fields, so a new field goes where rows can still name it in order. The defaults let a row leave
// out what it doesn't need.
struct Case {
    // Also the name of the test in gtest, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name = "";
    std::vector<std::string> kitOptions = {};
    std::function<void(Scene&)> prepare = {};        // files, folders
    std::vector<std::string> args = {};              // "$D" is the scene's folder
    std::function<void(Scene&, pid_t)> during = {};  // while the program runs
    int status = 0;
    std::string err = {};         // all of stderr; "$D", "$DEV"
    // In milliseconds; 0 when the run has no long wait of its own. It stretches both the wait for
    // the end and the time limit in the test.
    int boundMs = 0;              // a bound the run waits for
    // Empty means no check; without that exception the search would find an empty string at
    // position 0 and fail every such row.
    std::string neverToKit = {};  // the kit never gets this
};

// gtest finds this by the type of its argument, so it must stay in the namespace of Case. It makes
// a failure show the row's name instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* o) { *o << c.name; }

std::string Filled(std::string s, const Scene& scene) {
    // "$DEV" has to go first: "$D" is its beginning, and replacing that first would leave the
    // folder followed by "EV". Each search starts again at the front, so a replacement that held
    // its own placeholder would loop forever.
    for (std::size_t at; (at = s.find("$DEV")) != std::string::npos;) s.replace(at, 4, scene.kit->link);
    for (std::size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, scene.dir);
    return s;
}

// Polls the kit's trace every 5 ms until the text turns up or ms have passed. The search runs over
// all bytes received so far, joined together, so a text split over several writes is found, and so
// is one that came before the call.
bool WaitForKit(KitProcess& kit, const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (kit.Received().find(text) != std::string::npos) return true;
        ::usleep(5000);
    }
    return false;
}

class JobProcess : public ::testing::TestWithParam<Case> {};

TEST_P(JobProcess, EndsWithItsStatusAndItsLines) {
    const Case& c = GetParam();
    KitProcess kit(c.kitOptions);
    ASSERT_TRUE(kit.Ready());
    // The files live inside the kit's folder, so the kit's destructor removes them along with it.
    Scene scene{kit.dir + "/files", &kit};
    ASSERT_EQ(::mkdir(scene.dir.c_str(), 0700), 0);
    if (c.prepare) c.prepare(scene);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Filled(a, scene));
    // A mark for this run's environment, such as PILOTRIX_JOB_CASE=Success_4711. Child processes
    // inherit it, and the pid of the test keeps parallel test programs apart.
    const std::string mark = "PILOTRIX_JOB_CASE=" + std::string(c.name) + "_" + std::to_string(::getpid());
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    env[mark.substr(0, mark.find('='))] = mark.substr(mark.find('=') + 1);
    PilotrixRun run(args, env);
    // An ASSERT that fails in here only leaves the row's function; the test still goes on to wait
    // for the program and check it.
    if (c.during) c.during(scene, run.Pid());
    // Waits longer than the limit checked below: with no bound 30 s against 15 s, with a bound of
    // 30 s 60 s against 45 s. A run that ends in between fails as too slow, but still shows its
    // status and stderr.
    ProcessOutcome r = run.Wait(c.boundMs + 30000);
    ASSERT_TRUE(r.ended) << "still running: " << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_LT(r.seconds, c.boundMs / 1000.0 + 15) << "far past its bound";
    EXPECT_EQ(r.err, Filled(c.err, scene));
    if (!c.neverToKit.empty()) {
        // Read from the trace file, so this also works in rows that killed the kit.
        EXPECT_EQ(kit.Received().find(c.neverToKit), std::string::npos) << kit.Received();
    }
    // The kit is usually still running here, but the mark was given only to the program's
    // environment, not to the kit's.
    const std::vector<pid_t> left = Marked(mark);
    EXPECT_TRUE(left.empty()) << CommandLines(left);
}

const std::string kJob[] = {"1", "-SK16", "-I9600"};
// Puts the common parameters first and keeps the order of the rest, so Job({"-C", f}) gives 1
// -SK16 -I9600 -C f. Rows about the last parameter depend on that order.
std::vector<std::string> Job(std::vector<std::string> more) {
    std::vector<std::string> a(std::begin(kJob), std::end(kJob));
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const std::string kNoJob = "pilotrix: -C without a program file to download: ";

Case Named(const char* name, std::vector<std::string> args, int status, std::string err = "") {
    return Case{.name = name, .args = std::move(args), .status = status, .err = std::move(err)};
}

// Rows below rely on its 12 lines and on its last one, S804FF0000FC with CR LF; changing the file
// means changing their line numbers and texts.
const std::string kBlink = Example("blink16.mhx");

// The statuses in the rows: 0 for a finished job, 3 for a job or file refused beforehand, 4 for a
// kit that stops answering, 5 for a download that fails midway, 6 for a lost device.
INSTANTIATE_TEST_SUITE_P(
    Table, JobProcess,
    ::testing::Values(
        Named("Success", Job({"-R", "-C", kBlink}), 0), Named("FlashClose", Job({"-F", "-C", kBlink}), 0),
        Named("FlashRunClose", Job({"-F", "-R", "-C", kBlink}), 0),
        Case{.name = "OneLine",
             .prepare = [](Scene& s) { s.Write("one.mhx", "S804FF0000FC\r\n"); },
             .args = Job({"-R", "-C", "$D/one.mhx"}),
             .status = 0},
        Case{.name = "Empty",
             .prepare = [](Scene& s) { s.Write("empty.mhx", ""); },
             .args = Job({"-R", "-C", "$D/empty.mhx"}),
             .status = 0},
        Case{.name = "LfOnly",
             .prepare =
                 [](Scene& s) { s.Write("lf.mhx", S2(0xFF0000, 1) + "\n" + S2(0xFF0010, 2) + "\nS804FF0000FC\n"); },
             .args = Job({"-R", "-C", "$D/lf.mhx"}),
             .status = 0},
        Named("BareName", Job({"-C", "blink16.mhx"}), 3,
              kNoJob + "blink16.mhx has no folder; name it as ./blink16.mhx or with its full path\n"),
        Named("Folder", Job({"-C", "$D"}), 3, kNoJob + "$D is a folder\n"),
        Case{.name = "DottedFolder",
             .prepare = [](Scene& s) { ::mkdir(s.Path("v1.2").c_str(), 0700); },
             .args = Job({"-C", "$D/v1.2"}),
             .status = 3,
             .err = kNoJob + "$D/v1.2 is a folder\n"},
        Named("OptionsAfterTheFile", Job({kBlink, "-R", "-C"}), 3,
              kNoJob + "the last parameter is -C, an option; the program file goes last: " + kBlink + "\n"),
        Named("QtOptionLast", Job({"-C", kBlink, "-reverse"}), 3,
              kNoJob + "the last parameter is -reverse, an option of Qt's; the program file goes last: " + kBlink +
                  "\n"),
        Named("MistypedOption", Job({"-I115200", "-R", "-C", kBlink}), 0,
              "pilotrix: ignored: -I115200 (baud rates: -I300, -I1200, -I2400, -I4800, -I9600, -I19200, -I38400)\n"),
        Case{.name = "SilentAfterTheCommand",
             .kitOptions = {"--silent-after", "1"},
             .args = Job({"-C", kBlink}),
             .status = 4,
             .err = "pilotrix: COM1 ($DEV): No response from Starterkit ... ! (no answer to line 1 of " + kBlink +
                    "; check the cable and the baud rate)\n"},
        Case{.name = "SilentWhileErasing",
             .kitOptions = {"--erase-at", "2:120000"},
             .args = Job({"-C", kBlink}),
             .status = 4,
             .err = "pilotrix: COM1 ($DEV): No response from Starterkit ... ! (no answer to line 2 of " + kBlink +
                    " for 30 s after the kit said it was erasing)\n",
             .boundMs = 30000},
        // The last line's answer is judged like every other: a refusal, no
        // answer, or an erase that never ends fails the job, and no Go follows.
        Case{.name = "RefusedLastLine",
             .kitOptions = {"--wrong-answer", "12"},
             .args = Job({"-R", "-C", kBlink}),
             .status = 5,
             .err = "pilotrix: " + kBlink +
                    ": ABORT - LOADING ERROR ! (line 12 answered \"\\x15\"); check that the file is meant for this "
                    "kit and intact\n",
             .neverToKit = "g\r"},
        Case{.name = "SilentAtTheLastLine",
             .kitOptions = {"--silent-after", "12"},
             .args = Job({"-R", "-C", kBlink}),
             .status = 4,
             .err = "pilotrix: COM1 ($DEV): No response from Starterkit ... ! (no answer to line 12 of " + kBlink +
                    "; check the cable and the baud rate)\n",
             .neverToKit = "g\r"},
        Case{.name = "SilentWhileErasingTheLastLine",
             .kitOptions = {"--erase-at", "12:120000"},
             .args = Job({"-R", "-C", kBlink}),
             .status = 4,
             .err = "pilotrix: COM1 ($DEV): No response from Starterkit ... ! (no answer to line 12 of " + kBlink +
                    " for 30 s after the kit said it was erasing)\n",
             .boundMs = 30000,
             .neverToKit = "g\r"},
        // A gigabyte without a line end (here a sparse file of NUL bytes):
        // refused after its first megabyte, at once.
        Case{.name = "NoLineEnds",
             .prepare =
                 [](Scene& s) {
                     // Creates the empty file, since truncate only resizes one that exists.
                     std::ofstream(s.Path("image.mhx"));
                     ASSERT_EQ(::truncate(s.Path("image.mhx").c_str(), 1LL << 30), 0);
                 },
             .args = Job({"-C", "$D/image.mhx"}),
             .status = 3,
             .err = "pilotrix: $D/image.mhx: line 1 is longer than 1 MB: not a program file?\n"},
        // A record file that fails its check: not even an ESC goes out.
        Case{.name = "WrongChecksum",
             .args = Job({"-C", Example("bad_checksum.mhx")}),
             .status = 3,
             .err = "pilotrix: " + Example("bad_checksum.mhx") + ": line 3: checksum D4, the record says D5\n",
             .neverToKit = "\x1b"},
        Case{.name = "CutEndRecord",
             .prepare =
                 [](Scene& s) {
                     std::ifstream in(kBlink, std::ios::binary);
                     const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                     // Drops "00FC" and CR LF from the end record, leaving S804FF00: the length
                     // field still says 4, but only the bytes FF and 00 follow.
                     s.Write("cut.mhx", text.substr(0, text.size() - 6));
                 },
             .args = Job({"-R", "-C", "$D/cut.mhx"}),
             .status = 3,
             .err = "pilotrix: $D/cut.mhx: line 12: the length field says 4 bytes, the record has 2\n",
             .neverToKit = "\x1b"},
        Case{.name = "RecordsForTheOtherKit",
             .args = Job({"-C", Example("blink8.hex")}),
             .status = 3,
             .err = "pilotrix: " + Example("blink8.hex") + ": line 1: a file of Intel HEX, but this kit loads S-records\n",
             .neverToKit = "\x1b"},
        Case{.name = "MissingFile",
             .args = Job({"-C", "$D/missing.mhx"}),
             .status = 3,
             .err = "pilotrix: File Open Error ! $D/missing.mhx: No such file or directory\n",
             .neverToKit = "HEXDWL"},
        // The first read of the file holds 64 KiB: cut past it, inside a
        // record, while the first lines go out.
        Case{.name = "Truncated",
             .kitOptions = {"--latency", "2"},
             .prepare = [](Scene& s) { s.Write("big.mhx", Records(1600)); },
             .args = Job({"-C", "$D/big.mhx"}),
             .during =
                 [](Scene& s, pid_t) {
                     // Once the record for address FF0320 has arrived, the program has accepted
                     // the file at its full size and the download is under way.
                     ASSERT_TRUE(WaitForKit(*s.kit, S2(0xFF0000 + 16 * 50, 50), 20000));
                     ASSERT_EQ(::truncate(s.Path("big.mhx").c_str(), 65600), 0);
                 },
             .status = 5,
             .err = "pilotrix: $D/big.mhx: ABORT - LOADING ERROR ! (the file changed during the download: 73614 bytes "
                    "when the kit accepted it, 65600 read by line 1427); download it again\n"},
        Case{.name = "DeviceLostBeforeGo",
             .args = Job({"-R", "-C", kBlink}),
             .during =
                 [](Scene& s, pid_t) {
                     // An ESC also goes out before the download command, so the wait is for the
                     // one right behind the end record: the whole file is out by then, and the Go
                     // is not.
                     ASSERT_TRUE(WaitForKit(*s.kit, "S804FF0000FC\r\x1b", 20000));
                     s.kit->Kill();
                 },
             .status = 6,
             .err = "pilotrix: COM1 ($DEV): device gone (hung up); reconnect it\n"
                    "pilotrix: COM1 ($DEV): Go not done: the device was gone\n",
             .neverToKit = "g\r"},
        Case{.name = "DeviceLostBeforeTheCommand",
             .args = Job({"-C", kBlink}),
             .during =
                 [](Scene& s, pid_t) {
                     // The first ESC comes ahead of HEXDWL, and the kill has to land between the
                     // two.
                     ASSERT_TRUE(WaitForKit(*s.kit, "\x1b", 20000));
                     s.kit->Kill();
                 },
             .status = 6,
             .err = "pilotrix: COM1 ($DEV): device gone (hung up); reconnect it\n"
                    "pilotrix: COM1 ($DEV): Download not done: the device was gone\n",
             .neverToKit = "HEXDWL"}),
    [](const auto& test) { return std::string(test.param.name); });

// A signal ends a job with one line that says where it stood.
TEST(JobProcessSignal, SigtermNamesTheLineItStoppedAt) {
    // The latency slows the kit's answers, so that the download is still running when the signal
    // comes.
    KitProcess kit({"--latency", "20"});
    ASSERT_TRUE(kit.Ready());
    const std::string file = kit.dir + "/long.mhx";
    // 2001 data records and the end record make the 2,002 lines expected in the message, enough to
    // show the thousands separator.
    std::ofstream(file, std::ios::binary) << Records(2001);
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    PilotrixRun run(Job({"-C", file}), env);
    ASSERT_TRUE(WaitForKit(kit, S2(0xFF0000 + 16 * 49, 49), 20000));
    ::kill(run.Pid(), SIGTERM);
    ProcessOutcome r = run.Wait(10000);
    ASSERT_TRUE(r.ended);
    // 128 + 15 = 143, the status a shell reports for a program ended by SIGTERM.
    EXPECT_EQ(r.status, 128 + SIGTERM);
    // The line number is left out, because the signal can land at a different line in each run;
    // the checks cover the text before it, the total after it and that there is just one line.
    const std::string prefix = "pilotrix: " + file + ": ended by SIGTERM while loading line ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 2,002\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
