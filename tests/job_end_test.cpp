// How a command-line job ends, on the simulation: every way of ending says
// so, and nothing reports a step that did not happen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

const Bytes ESC = "\x1b";

std::string WriteProgram(const std::string& name, const Bytes& content) {
    const std::string p = ::testing::TempDir() + "pilotrix_end_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// `n` data records and an end record, CR LF ended.
Bytes Records(int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) {
        const std::vector<std::uint8_t> data(16, static_cast<std::uint8_t>(i));
        s += kit::formatSRecord(2, 0xFF0000 + static_cast<std::uint32_t>(16 * i), data) + "\r\n";
    }
    return s + kit::formatSRecord(8, 0xFF0000, {}) + "\r\n";
}

bool Has(const std::vector<Bytes>& v, const Bytes& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The program started with `params` and `file` last, the 16-bit kit on COM1.
struct JobRun : SimRig {
    JobRun(std::vector<Bytes> params, const std::string& file, kit::Faults faults = {})
        : SimRig(With(std::move(params), file)) {
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(kit::Family::Bits16), faults);
    }
    static std::vector<Bytes> With(std::vector<Bytes> p, const std::string& file) {
        p.push_back(file);
        return p;
    }
    std::unique_ptr<SimKit> kit;
};

// A file of one line (or none that ends) completes at its only ACK; a job
// then goes on as after any download: -R runs the program, -C ends it.
TEST(JobEnd, OneLineFilesCompleteTheJob) {
    struct Case {
        const char* name;
        Bytes content;
    } files[] = {{"one_line", "S9030000FC\r\n"}, {"empty", ""}, {"no_line_end", "S9030000FC"}};
    for (const Case& f : files) {
        for (const bool run : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (run ? " -R -C" : " -C"));
            std::vector<Bytes> params{"1", "-C"};
            if (run) params.push_back("-R");
            JobRun r(params, WriteProgram(std::string(f.name) + ".mhx", f.content));
            r.Start();
            r.loop.advanceBy(10000);
            EXPECT_TRUE(r.view.closed);
            EXPECT_EQ(r.form->ExitStatus(), exit_status::kOk);
            EXPECT_TRUE(r.desktop.errorLines.empty()) << r.desktop.errorLines.front();
            EXPECT_EQ(Has(r.kit->fed, "g"), run);
            EXPECT_TRUE(Has(r.view.PanelHistory(0), "Download completed."));
        }
    }
}

// A file that shrinks, grows or ends short of its size while it is sent is
// no longer what the kit was getting: the download ends as a loading error
// that says so, the kit gets an ESC, and no cut line goes out.
TEST(JobEnd, FileChangedDuringTheDownloadEndsIt) {
    const Bytes original = Records(6000);  // far more than one read of the file
    const std::size_t cut = 100000;
    struct Case {
        const char* name;
        void (*change)(const std::string& path, const Bytes& original, std::size_t cut);
    } cases[] = {
        {"cut_inside_a_record",
         [](const std::string& p, const Bytes&, std::size_t at) { ::truncate(p.c_str(), static_cast<off_t>(at)); }},
        {"cut_at_a_line_end",
         [](const std::string& p, const Bytes& o, std::size_t at) {
             ::truncate(p.c_str(), static_cast<off_t>(o.find("\r\n", at) + 2));
         }},
        {"grown", [](const std::string& p, const Bytes& o, std::size_t) { std::ofstream(p, std::ios::app) << o; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteProgram(std::string("changed_") + c.name + ".mhx", original);
        JobRun r({"1", "-C"}, file);
        r.Start();
        r.loop.runUntil([&] { return r.st().LineNumber >= 50 || r.view.closed; });
        c.change(file, original, cut);
        r.loop.advanceBy(60000);
        EXPECT_TRUE(r.view.closed);
        EXPECT_EQ(r.form->ExitStatus(), exit_status::kLoading);
        EXPECT_FALSE(Has(r.view.PanelHistory(0), "Download completed."));
        EXPECT_EQ(r.view.Status(3), "File changed during the download !");
        ASSERT_EQ(r.desktop.errorLines.size(), 1u);
        const Bytes line = r.desktop.errorLines[0];
        EXPECT_EQ(line.rfind("pilotrix: " + file + ": ABORT - LOADING ERROR ! (the file changed during the download: " +
                                 std::to_string(original.size()) + " bytes when the kit accepted it, ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find("); download it again"), Bytes::npos) << line;
        // Every line that went out is a whole line of the file; an ESC ends it.
        const auto& fed = r.kit->fed;
        ASSERT_FALSE(fed.empty());
        EXPECT_EQ(fed.back(), ESC);
        for (const Bytes& b : fed) {
            if (b.size() > 2 && b[0] == 'S') {
                EXPECT_NE(original.find(b + "\r\n"), Bytes::npos) << b;
            }
        }
    }
}

// No record is a megabyte long: a longer line is refused before any of it
// goes out, and the kit gets an ESC; a line of exactly 1 MB is sent. (The
// file begins with an empty line, which the kit takes: no record file, so
// no check refuses it whole before the kit hears of it.)
TEST(JobEnd, LineLongerThan1MBIsRefusedBeforeItIsSent) {
    const Bytes megabyte(1u << 20, 'S');
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(extra);
        const std::string file =
            WriteProgram("long_line.mhx", "\r\n" + megabyte + Bytes(extra, 'S') + "\r\nS9030000FC\r\n");
        JobRun r({"1", "-C"}, file);
        Bytes fed;
        auto feed = r.port.onSend;
        r.port.onSend = [&, feed](BytesView b) {
            fed += b;
            feed(b);
        };
        r.Start();
        r.loop.advanceBy(30000);
        EXPECT_TRUE(r.view.closed);
        if (extra == 0) {
            EXPECT_NE(fed.find(megabyte + "\r"), Bytes::npos);
            continue;  // the kit refuses such a record; what matters is it went out whole
        }
        EXPECT_EQ(r.form->ExitStatus(), exit_status::kFileRead);
        EXPECT_EQ(r.desktop.errorLines,
                  std::vector<Bytes>{"pilotrix: " + file + ": line 2 is longer than 1 MB: not a program file?"});
        EXPECT_EQ(fed.find("SSSS"), Bytes::npos);
        ASSERT_FALSE(fed.empty());
        EXPECT_EQ(fed.back(), '\x1b');
        EXPECT_EQ(r.view.Status(3), "Not a program file: line 2 longer than 1 MB !");
    }
}

// The device lost before a step of the job: the step is not done and not
// reported as done; the panel and stderr say why.
TEST(JobEnd, DeviceLostBeforeAStepSaysTheStepWasNotDone) {
    struct Case {
        const char* name;
        std::vector<Bytes> params;
        Bytes lostWhenSent;  // the device goes away right after this is sent
        const char* step;
        const char* neverSent;
        const char* neverShown;
    } cases[] = {
        // The completion's ESC: Go would follow its settle wait.
        {"before_go", {"1", "-R", "-C"}, ESC, "Go", "g", "execute program (ESC)"},
        // The ESC before the command word.
        {"before_the_command", {"1", "-C"}, ESC, "Download", "HEXDWL", "Send HEXDWL..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRun r(c.params, WriteProgram("lost.mhx", Records(3)));
        const bool beforeGo = std::string(c.name) == "before_go";
        auto feed = r.port.onSend;
        int escs = 0;
        r.port.onSend = [&, feed](BytesView b) {
            feed(b);
            // Before Go: the ESC after the last line; before the command: the
            // reload's ESC (the start-up's own ESC comes first).
            const bool lastLineSent = Has(r.kit->fed, kit::formatSRecord(8, 0xFF0000, {}));
            if (b != c.lostWhenSent) return;
            if (beforeGo ? lastLineSent : ++escs == 2) r.loop.post([&] { r.port.Vanish(); });
        };
        r.Start();
        r.loop.advanceBy(20000);
        EXPECT_TRUE(r.view.closed);
        EXPECT_EQ(r.form->ExitStatus(), exit_status::kDeviceGone);
        EXPECT_FALSE(Has(r.kit->fed, c.neverSent));
        const auto p0 = r.view.PanelHistory(0);
        EXPECT_FALSE(Has(p0, c.neverShown));
        EXPECT_EQ(r.view.Status(0), std::string(c.step) + " not done: COM port lost");
        EXPECT_EQ(r.desktop.errorLines,
                  std::vector<Bytes>{"pilotrix: COM1: " + std::string(c.step) + " not done: the device was gone"});
    }
}

// In the window: Go while the device is awaited sends nothing and says so.
TEST(JobEnd, GoWhileTheDeviceIsAwaitedIsNotDone) {
    SimRig rig({"1"});
    rig.Start();
    rig.port.Vanish();
    rig.loop.processPending();
    ASSERT_TRUE(rig.port.AwaitingDevice());
    const std::size_t sent = rig.port.sent.size();
    rig.form->Guard([&] { rig.form->gobtnClick(); });
    EXPECT_EQ(rig.port.sent.size(), sent);
    EXPECT_EQ(rig.view.Status(0), "Go not done: COM port lost");
    EXPECT_FALSE(Has(rig.view.PanelHistory(0), "program executed"));
}

// A signal names where the job stood.
TEST(JobEnd, SignalNamesTheStepItInterrupted) {
    kit::Faults slow;
    slow.latencyMs = 50;
    const std::string file = WriteProgram("signal.mhx", Records(2001));
    JobRun r({"1", "-C"}, file, slow);
    r.Start();
    r.loop.runUntil([&] { return r.st().LineNumber >= 50; });
    r.form->JobInterrupted("SIGTERM");
    r.form->EndNow();
    r.form->JobInterrupted("SIGTERM");  // once only
    EXPECT_EQ(r.desktop.errorLines,
              std::vector<Bytes>{"pilotrix: " + file + ": ended by SIGTERM while loading line 50 of 2,002"});
    // Outside a download it names the step the panel shows.
    JobRun early({"1", "-D", "-C"}, file);
    early.loop.at(1000, [&] { early.form->JobInterrupted("SIGINT"); });
    early.Start();
    ASSERT_FALSE(early.desktop.errorLines.empty());
    EXPECT_EQ(early.desktop.errorLines[0], "pilotrix: ended by SIGINT at \"Connecting...\"");
}

// Parameters the program does not take are named once each, with a hint;
// what it does is unchanged.
TEST(JobEnd, IgnoredParametersAreNamed) {
    struct Case {
        std::vector<Bytes> params;
        std::vector<Bytes> lines;
    } cases[] = {
        {{"1", "-SK16", "-I9600"}, {}},
        {{"-I115200"},
         {"pilotrix: ignored: -I115200 (baud rates: -I300, -I1200, -I2400, -I4800, -I9600, -I19200, "
          "-I38400)"}},
        {{"-SK61", "1"}, {"pilotrix: ignored: -SK61 (kits: -SK8, -SK16, -SK32)"}},
        {{"-Sk32"}, {"pilotrix: ignored: -Sk32 (options are exact: -SK32 or -sk32)"}},
        {{"5", "-x"}, {"pilotrix: ignored: 5 (ports: 1, 2, 3, 4)", "pilotrix: ignored: -x (see pilotrix --help)"}},
        {{"1", "blink.mhx"},
         {"pilotrix: ignored: blink.mhx (a program file is named with its folder, as ./blink.mhx or "
          "/home/me/blink.mhx)"}},
    };
    for (const Case& c : cases) {
        SimRig rig(c.params);
        rig.Start();
        EXPECT_EQ(rig.desktop.errorLines, c.lines);
        EXPECT_TRUE(rig.port.IsPortOpen());  // any parameter still connects
    }
    // What the window system took as its own is not named; a path before
    // the end is.
    SimRig rig({"1", "-reverse", "/home/me/prog.mhx", "-R"});
    rig.form->SetWindowSystemParams({false, true, false, false});
    rig.Start();
    EXPECT_EQ(rig.desktop.errorLines,
              std::vector<Bytes>{"pilotrix: ignored: /home/me/prog.mhx (the program file or folder goes last, after "
                                 "the options)"});
}

}  // namespace
