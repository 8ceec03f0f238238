// The exit status and the stderr line of a command-line job, on the
// simulation: which outcome gives which status, when the window stays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

// Takes the data by value so that callers can write the bytes as a braced list.
Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

// Builds a fault set inside one table row: `set` changes the fields it names and the others keep
// their defaults.
template <class Set>
kit::Faults Fault(Set set) {
    kit::Faults f;
    set(f);
    return f;
}

std::string ProgramFile() {
    std::string p = ::testing::TempDir() + "pilotrix_job_" + std::to_string(::getpid()) + ".mhx";
    std::ofstream f(p, std::ios::binary);
    for (const Bytes& l : {SRec(0, 0, {'j', 'o', 'b'}), SRec(2, 0xFF0000, {1, 2, 3, 4, 5, 6, 7, 8}),
                           SRec(2, 0xFF0008, {9, 10, 11, 12}), SRec(8, 0xFF0000, {})})
        f << l << "\r\n";
    return p;
}

// The program started with these parameters and the file as the last one,
// the 16-bit kit on COM1 (absent when `kitThere` is false).
struct JobRig : SimRig {
    // The kit must be in place before Start(), because the job already begins in there. Anything a
    // test schedules on a finished rig therefore comes after the start-up.
    JobRig(std::vector<Bytes> params, const Bytes& file, kit::Faults faults = {}, bool kitThere = true)
        : SimRig(With(std::move(params), file)) {
        port.available[0] = kitThere;
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(kit::Family::Bits16), faults);
        Start();
    }
    // Static because it runs before the base class is constructed. The file has to go last: that
    // is where the program looks for it.
    static std::vector<Bytes> With(std::vector<Bytes> p, const Bytes& file) {
        p.push_back(file);
        return p;
    }
    // Destroyed before the SimRig base, so the loop and port it was built on outlive it.
    std::unique_ptr<SimKit> kit;
};

// Rows are filled by position, so a new field in the middle shifts the values of every row in the
// table below.
struct Case {
    const char* name;
    std::vector<Bytes> params;
    kit::Faults faults;
    bool kitThere = true;
    bool missingFile = false;
    std::function<void(JobRig&)> during;  // what happens 3 s into the run
    int status;
    Bytes errorLine;  // its start; empty: none from the program itself
    // Whether the window is already closed when the simulated minute is over. This also holds for
    // the row whose `during` closes it.
    bool closedByItself;
};

class Job : public ::testing::TestWithParam<Case> {};

TEST_P(Job, StatusLineAndWhetherTheWindowStays) {
    const Case& c = GetParam();
    const Bytes file = c.missingFile ? Bytes("/nonexistent/prog.mhx") : ProgramFile();
    JobRig rig(c.params, file, c.faults, c.kitThere);
    // The rows that use this set a 400 ms answer latency, so the download is still under way when
    // the port vanishes or the window closes.
    if (c.during) rig.loop.at(3000, [&] { c.during(rig); });
    // 60 s outlasts the longest wait in the table, the 30 s allowed after the kit says it is
    // erasing. That row's erase takes 100 s, so the kit cannot answer within the run.
    rig.loop.advanceBy(60000);
    // Must be checked before the next line, which closes a window that stayed open.
    EXPECT_EQ(rig.view.closed, c.closedByItself);
    if (!rig.view.closed) rig.view.CloseWindow();
    ASSERT_TRUE(rig.view.closed);
    EXPECT_EQ(rig.form->ExitStatus(), c.status);
    Bytes expect = c.errorLine;
    // The path is known only at run time, so rows write $FILE for it. Just the first one is
    // replaced; a row with two would keep the second as text.
    if (auto at = expect.find("$FILE"); at != Bytes::npos) expect.replace(at, 5, file);
    // Needs its own branch: an empty start would match whatever line was written.
    if (expect.empty()) {
        EXPECT_TRUE(rig.desktop.errorLines.empty()) << rig.desktop.errorLines.front();
    } else {
        ASSERT_EQ(rig.desktop.errorLines.size(), 1u);
        // rfind with position 0 tests the start alone, so a row may leave out the end of a line,
        // as "(no answer to HEXDWL;" does.
        EXPECT_EQ(rig.desktop.errorLines[0].rfind(expect, 0), 0u) << rig.desktop.errorLines[0];
    }
}

// The doubled backslash makes this the four visible characters \x15, as the message spells the
// answer, not the control byte itself.
const Bytes kNak = "pilotrix: $FILE: ABORT - LOADING ERROR ! (line 2 answered \"\\x15\")";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Job, ::testing::Values(
    Case{"Completed", {"1", "-R"}, {}, true, false, nullptr, 0, "", false},
    Case{"CompletedAndClosed", {"1", "-R", "-C"}, {}, true, false, nullptr, 0, "", true},
    Case{"FlashBothPhases", {"1", "-F", "-C"}, {}, true, false, nullptr, 0, "", true},
    Case{"FlashBothPhasesThenGo", {"1", "-F", "-R", "-C"}, {}, true, false, nullptr, 0, "", true},
    Case{"PortFails", {"1", "-C"}, {}, false, false, nullptr, 2, "", true},
    Case{"PortFailsWindowStays", {"1"}, {}, false, false, nullptr, 2, "", false},
    Case{"FileMissing", {"1", "-C"}, {}, true, true, nullptr, 3,
         "pilotrix: File Open Error ! $FILE: No such file or directory", true},
    Case{"KitSilent", {"1", "-C"}, Fault([](kit::Faults& f) { f.noAnswer = true; }), true, false, nullptr, 4,
         "pilotrix: COM1: No response from Starterkit ... ! (no answer to HEXDWL;", true},
    Case{"KitSilentAfterTheCommand", {"1", "-C"}, Fault([](kit::Faults& f) { f.silentFromLine = 1; }), true, false,
         nullptr, 4, "pilotrix: COM1: No response from Starterkit ... ! (no answer to line 1 of $FILE;", true},
    Case{"KitSilentWhileErasing", {"1", "-C"}, Fault([](kit::Faults& f) { f.eraseLine = 1; f.eraseLineMs = 100000; }),
         true, false, nullptr, 4,
         "pilotrix: COM1: No response from Starterkit ... ! (no answer to line 1 of $FILE for 30 s after the kit said "
         "it was erasing)", true},
    Case{"KitRefusesCommand", {"1", "-C"}, Fault([](kit::Faults& f) { f.answerCrLf = true; }), true, false, nullptr, 4,
         "pilotrix: COM1: ABORT - HEXDWL not accepted ! (the kit answered \"HEXDWL\\r\\n\")", true},
    Case{"LineRefused", {"1", "-R", "-C"}, Fault([](kit::Faults& f) { f.wrongAnswerLine = 2; }), true, false, nullptr, 5, kNak, true},
    Case{"LineRefusedWindowStays", {"1", "-R"}, Fault([](kit::Faults& f) { f.wrongAnswerLine = 2; }), true, false, nullptr, 5, kNak,
         false},
    Case{"DeviceGone", {"1", "-C"}, Fault([](kit::Faults& f) { f.latencyMs = 400; }), true, false,
         [](JobRig& r) { r.port.Vanish(); }, 6, "", true},
    Case{"WindowClosedBeforeTheEnd", {"1", "-C"}, Fault([](kit::Faults& f) { f.latencyMs = 400; }), true, false,
         [](JobRig& r) { r.view.CloseWindow(); }, 5,
         "pilotrix: $FILE: the window was closed before the download completed", true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// With -C the file error's box would wait for a click: its text goes to
// stderr instead. Without -C the box is shown as before.
TEST(Job, FileErrorBoxOnlyWithoutC) {
    for (bool closeAfter : {false, true}) {
        std::vector<Bytes> params{"1"};
        if (closeAfter) params.push_back("-C");
        JobRig rig(params, "/nonexistent/prog.mhx");
        rig.loop.advanceBy(10000);
        EXPECT_EQ(rig.desktop.boxes.size(), closeAfter ? 0u : 1u);
        EXPECT_EQ(rig.view.Status(0), "File open error !");
    }
}

// Without a program file there is no job: the window's run ends with 0;
// a -C run says why it has nothing to do and ends with 3, before it
// connects.
TEST(Job, WithoutAFileThereIsNoJob) {
    // The name has a dot, so the "is a folder" row depends on the directory that exists on disk
    // and not on the rule that a name without a dot means a folder.
    const std::string folder = ::testing::TempDir() + "pilotrix_nojob_" + std::to_string(::getpid()) + ".d";
    ::mkdir(folder.c_str(), 0700);
    struct NoJobCase {
        std::vector<Bytes> params;
        Bytes errorLine;  // empty: none
    } cases[] = {
        {{}, ""},
        {{"1", folder}, ""},
        {{"1", "-C"},
         "-C without a program file to download: the last parameter is -C, an option; the program "
         "file goes last"},
        {{"1", "/home/me/prog.mhx", "-R", "-C"},
         "-C without a program file to download: the last parameter is -C, "
         "an option; the program file goes last: /home/me/prog.mhx"},
        {{"1", "-C", folder}, "-C without a program file to download: " + folder + " is a folder"},
        {{"-C", "prog.mhx"},
         "-C without a program file to download: prog.mhx has no folder; name it as "
         "./prog.mhx or with its full path"},
        {{"-C", "/home/me/prog"},
         "-C without a program file to download: /home/me/prog has no \".\" in its "
         "name, so it names a folder"},
    };
    for (const NoJobCase& c : cases) {
        // A plain SimRig, since JobRig would append a program file to the parameters.
        SimRig rig(c.params);
        rig.Start();
        rig.loop.advanceBy(5000);
        // In this table the rows with an error line are exactly those with -C, so one field gives
        // the expected closing, status and stderr text.
        const bool closeAfter = !c.errorLine.empty();
        EXPECT_EQ(rig.view.closed, closeAfter) << c.errorLine;
        if (!rig.view.closed) rig.view.CloseWindow();
        EXPECT_EQ(rig.form->ExitStatus(), closeAfter ? exit_status::kFileRead : exit_status::kOk);
        EXPECT_EQ(rig.desktop.errorLines,
                  closeAfter ? std::vector<Bytes>{"pilotrix: " + c.errorLine} : std::vector<Bytes>{});
        // No open was ever tried, which shows that the run gave up before connecting.
        if (closeAfter) {
            EXPECT_TRUE(rig.port.opens.empty());
        }
    }
    ::rmdir(folder.c_str());
}

}  // namespace
