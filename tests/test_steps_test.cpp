// A job's test steps on the simulation: what they read from the command
// line, the verdict and its status, the kit's lines on stdout, the sends and
// their pacing, and the JUnit report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/job.h"
#include "core/test_steps.h"
#include "platform/cp1252.h"
#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"
#include "terminal/test_run.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "pilotrix_steps_" + std::to_string(::getpid()) + "_" + name;
}

std::string ProgramFile() {
    const std::string p = TempPath("prog.mhx");
    std::ofstream f(p, std::ios::binary);
    const std::vector<std::uint8_t> data{1, 2, 3, 4};
    f << kit::formatSRecord(2, 0xFF0000, data) << "\r\n" << kit::formatSRecord(8, 0xFF0000, {}) << "\r\n";
    return p;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

// The program with these parameters on a kit of `family`; the kit's
// program prints `programText` after Go, and answers `replies` typed.
struct StepsRig : SimRig {
    StepsRig(std::vector<Bytes> params, kit::Family family = kit::Family::Bits16, Bytes programText = {},
             std::vector<std::pair<Bytes, Bytes>> replies = {})
        : SimRig(std::move(params)) {
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(family));
        kit->monitor().setProgramText(programText);
        for (auto& [in, text] : replies) kit->monitor().addReply(in, text);
        Start();
    }
    std::unique_ptr<SimKit> kit;
};

std::vector<Bytes> With(std::vector<Bytes> p, const Bytes& last) {
    p.push_back(last);
    return p;
}

// ---- What the command line says ----

struct PlanCase {
    const char* name;
    std::vector<Bytes> params;
    Bytes problem;  // the start of the stderr line; empty: sound
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, MalformedStepsAreNamed) {
    const PlanCase& c = GetParam();
    const TestPlan plan = ReadTestSteps(ScanCommandLine(c.params));
    if (c.problem.empty()) EXPECT_EQ(plan.problem, "");
    else EXPECT_EQ(plan.problem.rfind(c.problem, 0), 0u) << plan.problem;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Plan, ::testing::Values(
    PlanCase{"Sound", {"--expect", "READY", "--fail", "FAIL|ERR", "--send", "go\\r", "--timeout", "0.5"}, ""},
    PlanCase{"InlineValues", {"--expect=a+b", "--timeout=3", "--junit=./r.xml"}, ""},
    PlanCase{"BadExpression", {"--expect", "(unclosed"}, "--expect \"(unclosed\": not a regular expression ("},
    PlanCase{"BadFailExpression", {"--fail", "[z-a]"}, "--fail \"[z-a]\": not a regular expression ("},
    PlanCase{"MissingValue", {"-C", "--expect"}, "--expect takes TEXT; none came"},
    PlanCase{"TimeoutNotANumber", {"--timeout", "ten"}, "--timeout \"ten\": not a number of seconds above 0"},
    PlanCase{"TimeoutZero", {"--timeout", "0"}, "--timeout \"0\": not a number of seconds above 0"},
    PlanCase{"TimeoutNegative", {"--timeout=-1"}, "--timeout \"-1\": not a number of seconds above 0"},
    PlanCase{"TimeoutTrailing", {"--timeout", "2s"}, "--timeout \"2s\": not a number of seconds above 0"},
    PlanCase{"UnknownEscape", {"--send", "a\\qb"}, "--send \"a\\qb\": unknown escape: \\q"},
    PlanCase{"ShortHexEscape", {"--send", "\\x4"}, "--send \"\\x4\": \\x needs two hex digits"},
    PlanCase{"EmptyReport", {"--junit="}, "--junit takes FILE; it is empty"}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Plan, EscapesAndSecondsAsRead) {
    const struct {
        const char* text;
        Bytes bytes;
    } escapes[] = {{"a\\r\\n", "a\r\n"}, {"\\t\\e", "\t\x1b"}, {"\\x41\\x7f", "A\x7f"}, {"\\\\", "\\"}, {"plain", "plain"}};
    for (const auto& e : escapes) {
        Bytes out, error;
        ASSERT_TRUE(ReadEscapes(e.text, out, error)) << e.text << ": " << error;
        EXPECT_EQ(out, e.bytes) << e.text;
    }
    const struct {
        const char* text;
        std::int64_t ms;
    } seconds[] = {{"10", 10000}, {"0.5", 500}, {"2.25", 2250}, {"0.0004", -1}, {"1e3", -1}, {"", -1}, {".5", -1}};
    for (const auto& s : seconds) EXPECT_EQ(ReadSeconds(s.text).value_or(-1), s.ms) << s.text;
}

TEST(Plan, PatternsMatchAsEcmaScriptDoes) {
    const struct {
        const char* pattern;
        const char* line;
        bool match;
    } cases[] = {{"FAIL", "assert FAIL at 7", true}, {"FAIL", "all passed", false}, {"^tick [0-9]+$", "tick 12", true},
                 {"^tick [0-9]+$", "a tick 12", false}, {"\\d{3}", "code 404", true}, {"a|b", "xbx", true},
                 {"(?:ok)", "ok", true}, {"[.]", "no dot", false},
                 // The texts a match needs are looked for first: an optional
                 // or repeated character, a group, a class or an alternative
                 // must not rule out a line that matches.
                 {"ab?c", "ac", true}, {"x+y", "xxy", true}, {"colou?r", "color", true}, {"a{0}b", "b", true},
                 {"a*b", "b", true}, {"(foo|bar)baz", "barbaz", true}, {"foo|bar", "bar", true},
                 {"foo|bar", "baz", false}, {"\\.txt$", "a.txt", true}, {"\\.txt$", "atxt", false},
                 {"a.c", "abc", true}, {"[abc]def", "cdef", true}, {"[]x]yz", "]yz", false}, {"[^]x", "ax", true}, {"\\d+ms", "12ms", true},
                 {"(a(b)c)d", "abcd", true}, {"end\\)", "the end)", true}};
    for (const auto& c : cases) {
        Bytes error;
        const auto p = LinePattern::Make(c.pattern, error);
        ASSERT_TRUE(p) << c.pattern << ": " << error;
        EXPECT_EQ(p->Matches(c.line), c.match) << c.pattern << " on " << c.line;
        // The filter over all the patterns rules out no line that matches.
        if (c.match) {
            EXPECT_TRUE(LineFilter({&*p}).MayMatch(c.line)) << c.pattern << " on " << c.line;
        }
    }
}

// Most received lines hold no byte a pattern needs: the filter rules them
// out without a search, and lets through each line that holds one.
TEST(Plan, FilterRulesOutLinesWithoutTheNeededBytes) {
    Bytes error;
    const auto fail = LinePattern::Make("FAIL", error);
    const auto done = LinePattern::Make("^all [0-9]+ tests passed$", error);
    const auto any = LinePattern::Make(".*", error);
    ASSERT_TRUE(fail && done && any);
    const LineFilter filter({&*fail, &*done});
    const struct {
        const char* line;
        bool may;
    } cases[] = {{"S2140000000102030405060708090A0B0C0D0E0F10E1", false}, {"tick 3", false},
                 {"assert FAIL at 7", true}, {"all 12 tests passed", true}};
    for (const auto& c : cases) EXPECT_EQ(filter.MayMatch(c.line), c.may) << c.line;
    // A pattern that needs no text lets every line through.
    EXPECT_TRUE(LineFilter({&*fail, &*any}).MayMatch("S214000000"));
}

// Whatever way the filter takes through a line (a byte at a time for a short
// line, blocks of sixteen whose last one reaches back, two nibble tables with
// bits shared once anchors have more than eight high nibbles), it never rules
// out a line the regex would match, and it tells bytes above 0x7f wherever
// they sit. A pattern's own search agrees with std::regex as well.
TEST(Plan, FilterNeverRulesOutALineTheRegexMatches) {
    const std::vector<Bytes> patterns = {
        "FAIL", "panic", "Assertion failed", "HardFault", "watchdog reset", "^ERROR [0-9]+", "assert\\(.*\\) failed",
        "(stack|heap) overflow", "[Ee]xception at 0x[0-9A-F]+", "^all [0-9]+ tests passed$", "colou?r", "a{0}b", "x+y",
        "\\.txt$", "end\\)", "[]x]yz", "(a(b)c)d", "foo|bar", "\xc3\xa9t\xc3\xa9",
        // Escapes that stand for one character spelled with several.
        "\\x41BC", "\\u0041BC", "\\cJ?AB", "(a)\\1\\1", "\\x2e\\x2Etxt",
        // One byte of each high nibble: past eight, the nibbles share bits.
        "\x01", "\x1f", "-", ":", "@", "_", "`", "~", "\x81", "\x9f", "\xa0", "\xbf", "\xc0", "\xdf", "\xe0", "\xff"};
    const std::vector<Bytes> cores = {
        "FAIL", "panic", "Assertion failed", "HardFault", "watchdog reset", "ERROR 42", "assert(x) failed",
        "heap overflow", "stack overflow", "exception at 0x1F", "Exception at 0xAB", "all 12 tests passed", "color",
        "colour", "b", "xxy", "a.txt", "the end)", "]yz", "abcd", "bar", "\xc3\xa9t\xc3\xa9", "\x01", "\x1f", "-", ":",
        "@", "_", "`", "~", "\x81", "\x9f", "\xa0", "\xbf", "\xc0", "\xdf", "\xe0", "\xff", "FAI", "pani",
        "ABC", "\nAB", "AB", "aaa", "..txt", "41BC"};
    // S-record text and text with bytes of the code page's upper half.
    const std::vector<Bytes> fillers = {"S2140000000102030405060708090A0B0C0D0E0F10E1", "caf\xe9 \xa4\xb5 0123456789ABCDEF \xfc"};
    std::vector<Bytes> lines = {""};
    for (const Bytes& core : cores)
        for (const Bytes& filler : fillers)
            for (const std::size_t before : {0, 1, 14, 15, 16, 17, 30, 31, 32, 33})
                for (const std::size_t after : {0, 1, 16, 17})
                    lines.push_back(filler.substr(0, before) + core + filler.substr(filler.size() - after));
    // And lines drawn from the patterns' own bytes, fixed seed.
    std::mt19937 random(7);
    const Bytes alphabet = "FAILpanicHrdultwhgsEROR 0123456789()|x[]{}.$^\xc3\xa9\xff\x01:~S";
    for (int i = 0; i < 1000; ++i) {
        Bytes line(random() % 70, ' ');
        for (char& c : line) c = alphabet[random() % alphabet.size()];
        lines.push_back(line);
    }

    std::vector<LinePattern> made;
    std::vector<std::regex> regexes;
    for (const Bytes& text : patterns) {
        Bytes error;
        auto p = LinePattern::Make(text, error);
        ASSERT_TRUE(p) << text << ": " << error;
        made.push_back(std::move(*p));
        regexes.emplace_back(text, std::regex::ECMAScript);
    }
    std::vector<const LinePattern*> all;
    std::vector<LineFilter> each;
    for (const LinePattern& p : made) {
        all.push_back(&p);
        each.emplace_back(std::vector<const LinePattern*>{&p});
    }
    const LineFilter filter(all);
    std::size_t matched = 0, ruledOut = 0;
    for (const Bytes& line : lines) {
        bool any = false;
        for (std::size_t i = 0; i < made.size(); ++i) {
            const bool match = std::regex_search(line, regexes[i]);
            any |= match;
            matched += match;
            EXPECT_EQ(made[i].Matches(line), match) << patterns[i] << " on " << line;
            if (match) {
                EXPECT_TRUE(each[i].MayMatch(line)) << patterns[i] << " on " << line;
            } else {
                ruledOut += !each[i].MayMatch(line);
            }
        }
        bool high = false;
        const bool may = filter.MayMatch(line, high);
        if (any) {
            EXPECT_TRUE(may) << line;
        }
        EXPECT_EQ(high, std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            << line;
    }
    // Both sides of the check were reached.
    EXPECT_GT(matched, lines.size() / 2);
    EXPECT_GT(ruledOut, lines.size());
}

// The copy made on the way is the line, byte for byte, and nothing past it,
// for every length around the blocks' widths; the verdict is the one given
// without a copy.
TEST(Plan, FilterCopiesTheLineItReads) {
    Bytes error;
    const auto fail = LinePattern::Make("FAIL", error);
    ASSERT_TRUE(fail);
    const LineFilter filter({&*fail});
    for (std::size_t size = 0; size <= 100; ++size) {
        for (const std::size_t hit : {size, size / 3, size > 0 ? size - 1 : 0}) {
            Bytes line(size, '0');
            for (std::size_t i = 0; i < size; ++i) line[i] = "S0123456789ABCDEF\xe9"[(i * 7 + size) % 18];
            if (hit < size) line[hit] = 'I';
            Bytes copy(size + 40, '#');
            bool high = false, highCopying = false;
            const bool may = filter.MayMatch(line, high);
            EXPECT_EQ(filter.MayMatch(line, highCopying, copy.data()), may) << line;
            EXPECT_EQ(may, hit < size) << line;
            EXPECT_EQ(highCopying, high) << line;
            EXPECT_EQ(copy, line + Bytes(40, '#')) << size;
        }
    }
}

// A CI job's patterns need no byte an S-record line holds: every line of a
// download's records is ruled out, whatever its length.
TEST(Plan, FilterRulesOutEveryRecordOfADownload) {
    const std::vector<Bytes> patterns = {"FAIL", "panic", "Assertion failed", "HardFault", "watchdog reset",
                                         "^ERROR [0-9]+", "assert\\(.*\\) failed", "(stack|heap) overflow",
                                         "[Ee]xception at 0x[0-9A-F]+", "^all [0-9]+ tests passed$"};
    std::vector<LinePattern> made;
    for (const Bytes& text : patterns) {
        Bytes error;
        made.push_back(*LinePattern::Make(text, error));
    }
    std::vector<const LinePattern*> all;
    for (const LinePattern& p : made) all.push_back(&p);
    const LineFilter filter(all);
    std::vector<std::uint8_t> data;
    for (std::size_t n = 0; n <= 64; ++n) {
        const Bytes record = kit::formatSRecord(2, static_cast<std::uint32_t>(0x1000 + 0x10 * n), data);
        bool high = true;
        EXPECT_FALSE(filter.MayMatch(record, high)) << record;
        EXPECT_FALSE(high) << record;
        data.push_back(static_cast<std::uint8_t>(n * 37));
    }
}

// ---- A run ----

struct RunCase {
    const char* name;
    std::vector<Bytes> params;  // before the program file (none when withFile is false)
    bool withFile = true;
    Bytes programText;
    int status;
    Bytes errorLine;  // the start of the one stderr line; empty: none
    std::vector<Bytes> outputHas;  // lines on stdout, in this order (others between)
    std::int64_t verdictBeforeMs = 60000;
};

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, StatusStderrAndStdout) {
    const RunCase& c = GetParam();
    const Bytes file = ProgramFile();
    StepsRig rig(c.withFile ? With(c.params, file) : c.params, kit::Family::Bits16, c.programText,
                 {{"ping", "pong\r\n"}});
    rig.loop.advanceBy(c.verdictBeforeMs);
    ASSERT_TRUE(rig.view.closed) << rig.view.Status(0);
    EXPECT_EQ(rig.form->ExitStatus(), c.status);
    if (c.errorLine.empty()) {
        EXPECT_TRUE(rig.desktop.errorLines.empty()) << rig.desktop.errorLines.front();
    } else {
        ASSERT_EQ(rig.desktop.errorLines.size(), 1u);
        EXPECT_EQ(rig.desktop.errorLines[0].rfind(c.errorLine, 0), 0u) << rig.desktop.errorLines[0];
    }
    auto at = rig.desktop.outputLines.begin();
    for (const Bytes& want : c.outputHas) {
        at = std::find(at, rig.desktop.outputLines.end(), want);
        ASSERT_NE(at, rig.desktop.outputLines.end()) << "no \"" << want << "\" in order on stdout";
    }
    // Nothing of the download goes to stdout.
    for (const Bytes& line : rig.desktop.outputLines) EXPECT_EQ(line.find("HEXDWL"), Bytes::npos) << line;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Run, ::testing::Values(
    RunCase{"Passes", {"1", "-R", "-C", "--expect", "^Starting program", "--expect", "tick 3$"}, true, "", 0, "",
            {"Starting program at 0xFF0000", "Hello from the 16-bit kit, tick 1", "Hello from the 16-bit kit, tick 3"}},
    RunCase{"FailMatches", {"1", "-R", "-C", "--fail", "FAIL", "--expect", "tick 3"}, true, "assert FAIL at 7\r\n", 7,
            "pilotrix: test failed: line \"assert FAIL at 7\" matches \"FAIL\"", {"assert FAIL at 7"}},
    RunCase{"TimesOut", {"1", "-R", "-C", "--timeout", "2", "--expect", "NEVER"}, true, "", 8,
            "pilotrix: test failed: no line matched \"NEVER\" within 2 s; the last line received: \"Program finished\"",
            {"Program finished"}},
    RunCase{"ExpectsInOrder", {"1", "-R", "-C", "--timeout", "1.5", "--expect", "tick 3", "--expect", "tick 1"}, true,
            "", 8, "pilotrix: test failed: no line matched \"tick 1\" within 1.5 s", {}},
    RunCase{"AfterTheDownloadWithoutGo", {"1", "-C", "--send", "g\\r", "--expect", "tick 2"}, true, "", 0, "",
            {"Starting program at 0xFF0000"}},
    RunCase{"SendThenExpectWithoutAFile", {"1", "-C", "--send", "ping\\r", "--expect", "^pong$"}, false, "", 0, "",
            {"ping", "pong"}},
    RunCase{"FailWatchWithoutExpect", {"1", "-C", "--timeout", "1", "--fail", "FAIL"}, false, "", 0, "", {}},
    RunCase{"FailOnAnAnswer", {"1", "-C", "--fail", "^pong", "--send", "ping\\r", "--expect", "never"}, false, "", 7,
            "pilotrix: test failed: line \"pong\" matches \"^pong\"", {}},
    // Bytes of the code page's upper half go out and are judged as UTF-8,
    // in a line shorter than a block of the filter's and in a longer one.
    RunCase{"UpperHalfAsUtf8", {"1", "-R", "-C", "--expect", "^caf\xc3\xa9 au lait, \xc2\xbd tasse$", "--expect", "tick 3"},
            true, "\xfc\r\ncaf\xe9 au lait, \xbd tasse\r\n", 0, "",
            {"\xc3\xbc", "caf\xc3\xa9 au lait, \xc2\xbd tasse", "Hello from the 16-bit kit, tick 3"}},
    RunCase{"FailOnUpperHalf", {"1", "-R", "-C", "--fail", "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9""e", "--expect", "tick 3"}, true,
            "ok\r\nla cr\xe8me br\xfbl\xe9""e est pr\xea""te\r\n", 7,
            "pilotrix: test failed: line \"la cr\xc3\xa8me br\xc3\xbbl\xc3\xa9""e est pr\xc3\xaate\" matches \"cr\xc3\xa8me br\xc3\xbbl\xc3\xa9""e\"",
            {"ok", "la cr\xc3\xa8me br\xc3\xbbl\xc3\xa9""e est pr\xc3\xaate"}},
    RunCase{"MalformedOpensNothing", {"1", "-C", "--timeout", "abc"}, true, "", 9,
            "pilotrix: --timeout \"abc\": not a number of seconds above 0", {}, 10}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The verdict comes when the time-out ends, not later: the steps' start
// plus the time-out, within the loop's one step.
TEST(Run, TimeOutEndsTheRunOnTime) {
    StepsRig rig({"1", "-C", "--timeout", "0.75", "--expect", "NEVER"});
    std::int64_t began = -1;
    for (int t = 0; t < 30000 && !rig.view.closed; t += 5) {
        rig.loop.advanceBy(5);
        if (began < 0 && rig.view.Status(0) == "test steps running") began = rig.loop.nowMs();
    }
    ASSERT_TRUE(rig.view.closed);
    ASSERT_GE(began, 0);
    EXPECT_EQ(rig.form->ExitStatus(), exit_status::kTestTimedOut);
    EXPECT_NEAR(static_cast<double>(rig.loop.nowMs() - began), 750.0, 10.0);
}

// A malformed step opens no port and sends nothing.
TEST(Run, MalformedStepOpensNothing) {
    StepsRig rig({"1", "-C", "--expect", "("});
    rig.loop.advanceBy(5000);
    EXPECT_TRUE(rig.port.opens.empty());
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.form->ExitStatus(), exit_status::kBadStep);
    EXPECT_TRUE(rig.view.closed);
}

// The window stays without -C: panel 0 gives the verdict.
TEST(Run, WindowShowsTheVerdict) {
    const struct {
        std::vector<Bytes> steps;
        Bytes panel;
        int status;
    } cases[] = {{{"--expect", "tick 2"}, "test passed", 0},
                 {{"--fail", "tick 2"}, "test failed: line \"Hello from the 16-bit kit, tick 2\" matches \"tick 2\"", 7}};
    for (const auto& c : cases) {
        std::vector<Bytes> params{"1", "-R"};
        params.insert(params.end(), c.steps.begin(), c.steps.end());
        StepsRig rig(With(params, ProgramFile()));
        rig.loop.advanceBy(30000);
        EXPECT_FALSE(rig.view.closed);
        EXPECT_EQ(rig.view.Status(0), c.panel);
        EXPECT_EQ(rig.form->ExitStatus(), c.status);
        // The receive view shows the program's lines as always.
        bool shown = false;
        for (const Bytes& l : rig.view.rx.lines) shown = shown || l.find("tick 2") != Bytes::npos;
        EXPECT_TRUE(shown);
        rig.view.CloseWindow();
    }
}

// Each line on stdout with the seconds since the steps began.
TEST(Run, TimestampsCountFromTheSteps) {
    StepsRig rig({"1", "-C", "--timestamps", "--send", "ping\\r", "--expect", "pong"}, kit::Family::Bits16, {},
                 {{"ping", "pong\r\n"}});
    rig.loop.advanceBy(20000);
    ASSERT_EQ(rig.form->ExitStatus(), 0);
    ASSERT_FALSE(rig.desktop.outputLines.empty());
    for (const Bytes& line : rig.desktop.outputLines) {
        ASSERT_GE(line.size(), 14u) << line;
        EXPECT_EQ(line.substr(0, 4), "[   ") << line;
        EXPECT_EQ(line[5], '.') << line;
        EXPECT_EQ(line.substr(12, 2), "] ") << line;
        EXPECT_EQ(line[4], '0') << line;  // within the first second
    }
    EXPECT_EQ(rig.desktop.outputLines.back().substr(14), "pong");
}

// The 8-bit kit takes typed text one character at a time: a --send goes out
// as typed text does, each byte alone, at least the pacing timer apart.
TEST(Run, SendsArePacedForTheEightBitKit) {
    for (const auto family : {kit::Family::Bits8, kit::Family::Bits16}) {
        const bool eight = family == kit::Family::Bits8;
        StepsRig rig({"1", eight ? "-SK8" : "-SK16", "-C", "--send", "ping\\r", "--expect", "pong"}, family, {},
                     {{"ping", "pong\r\n"}});
        rig.loop.advanceBy(20000);
        EXPECT_EQ(rig.form->ExitStatus(), 0) << (eight ? "8-bit" : "16-bit");
        std::vector<std::pair<std::int64_t, Bytes>> sends;
        for (const auto& s : rig.port.sent) sends.emplace_back(s.t, s.bytes);
        Bytes all;
        for (const auto& s : sends) all += s.second;
        ASSERT_NE(all.find("ping\r"), Bytes::npos);
        if (eight) {
            ASSERT_GE(sends.size(), 5u);
            const auto last = sends.end() - 5;
            for (auto s = last; s != sends.end(); ++s) EXPECT_EQ(s->second.size(), 1u);
            for (auto s = last + 1; s != sends.end(); ++s) EXPECT_GE(s->first - (s - 1)->first, 5);
        } else {
            EXPECT_EQ(sends.back().second, "ping\r");
        }
    }
}

// ---- The kit's last lines ----

// The last lines a report quotes and the time-out names, however the lines
// come in chunks: after every chunk, and after a verdict inside one, they
// are the last ten of all the lines so far, as UTF-8, without stamps.
struct LastLinesCase {
    const char* name;
    bool timestamps;
};

class LastLines : public ::testing::TestWithParam<LastLinesCase> {};

// A run that waits for a line never sent: what it keeps of the lines is
// all there is to see, and its time-out's reason.
struct NeverSeen {
    explicit NeverSeen(bool timestamps)
        : run(ReadTestSteps(ScanCommandLine(timestamps ? std::vector<Bytes>{"--timeout", "1", "--expect", "NEVER",
                                                                            "--timestamps"}
                                                       : std::vector<Bytes>{"--timeout", "1", "--expect", "NEVER"})),
              loop, desktop,
              TestRun::Hooks{[](BytesView) {}, [this](int, BytesView, BytesView r) { reason = Bytes(r); }, [] {},
                             [](const std::function<void()>& fn) { fn(); }}) {
        run.Begin();
    }
    sim::SimEventLoop loop;
    sim::SimDesktop desktop{loop};
    Bytes reason;
    TestRun run;
};

TEST_P(LastLines, AreTheLastTenWhereverChunksEnd) {
    // Empty lines, lines around the filter's block sizes, the code page's
    // upper half, and one long enough that its copy is let go of.
    std::vector<Bytes> lines;
    for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 0, 47, 2, 64})
        lines.push_back(Bytes(size, static_cast<char>('a' + size % 26)));
    lines.push_back("caf\xe9 \xbd");
    lines.push_back("S1130000" + Bytes(40, 'F'));
    lines.push_back(Bytes(200'000, 'x') + "\xfc");
    for (int i = 0; i < 12; ++i) lines.push_back("line " + std::to_string(i));
    std::vector<Bytes> utf8;
    for (const Bytes& line : lines) utf8.push_back(Cp1252ToUtf8(line));

    for (std::size_t first = 0; first <= lines.size(); ++first) {
        for (std::size_t each = 1; each <= lines.size(); ++each) {
            NeverSeen never(GetParam().timestamps);
            TestRun& run = never.run;
            const auto want = [&](std::size_t upTo) {
                std::vector<Bytes> w;
                for (std::size_t i = upTo > TestRun::kLastLines ? upTo - TestRun::kLastLines : 0; i < upTo; ++i)
                    w.push_back(utf8[i]);
                return w;
            };
            std::size_t done = 0, inChunk = 0;
            const std::size_t stopAt = (first * 7 + each * 3) % (lines.size() + 1);
            const LinePiece coming{"part", 0, 0, nullptr};
            for (; done < stopAt; ++done) {
                run.LineCompleted(LinePiece{lines[done], 0, 0, nullptr});
                ++inChunk;
                if (inChunk == (done < first ? first : each)) {
                    run.LineComing(coming);
                    inChunk = 0;
                    ASSERT_EQ(run.LastLines(), want(done + 1)) << first << "/" << each << " at " << done;
                }
            }
            // A verdict inside a chunk: its lines count too.
            run.Stop();
            ASSERT_EQ(run.LastLines(), want(stopAt)) << first << "/" << each << " stopped at " << stopAt;
        }
    }
}

// The time-out names the last line, however many chunks ago it came.
TEST_P(LastLines, TimeOutNamesTheLastLine) {
    for (std::size_t count : {0, 1, 9, 10, 11, 25}) {
        NeverSeen never(GetParam().timestamps);
        TestRun& run = never.run;
        Bytes& reason = never.reason;
        for (std::size_t i = 0; i < count; ++i) {
            run.LineCompleted(LinePiece{"n\xb0" + std::to_string(i), 0, 0, nullptr});
            if (i % 4 == 3) run.LineComing(LinePiece{});
        }
        run.LineComing(LinePiece{});
        never.loop.advanceBy(1500);
        const Bytes last = count == 0 ? "; no line received"
                                      : "; the last line received: \"n\xc2\xb0" + std::to_string(count - 1) + "\"";
        EXPECT_EQ(reason, "no line matched \"NEVER\" within 1 s" + last) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LastLines,
                         ::testing::Values(LastLinesCase{"Plain", false}, LastLinesCase{"Stamped", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The report ----

struct ReportCase {
    const char* name;
    std::vector<Bytes> steps;
    Bytes programText;
    kit::Faults faults;
    bool signal = false;
    int status;
    std::vector<Bytes> has;  // in the file
    std::vector<Bytes> hasNot;
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, WrittenWholeForEveryEnd) {
    const ReportCase& c = GetParam();
    // A folder of its own: the cases may run at once, each in its process.
    std::string folder = TempPath(std::string(c.name) + "_XXXXXX");
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string report = folder + "/report.xml";
    std::vector<Bytes> params{"1", "-R", "-C", "--junit", report};
    params.insert(params.end(), c.steps.begin(), c.steps.end());
    params.push_back(ProgramFile());
    SimRig rig(params);
    SimKit kit(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16), c.faults);
    kit.monitor().setProgramText(c.programText);
    if (c.signal) {
        rig.loop.at(8000, [&] {
            rig.form->JobInterrupted("SIGTERM");
            rig.form->EndNow();
        });
    }
    rig.Start();
    rig.loop.advanceBy(30000);
    if (!c.signal) {
        EXPECT_EQ(rig.form->ExitStatus(), c.status);
    }
    ASSERT_TRUE(Exists(report));
    const std::string xml = Slurp(report);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites", 0), 0u) << xml;
    EXPECT_EQ(xml.substr(xml.size() - 14), "</testsuites>\n");
    EXPECT_NE(xml.find("<testcase classname=\"pilotrix\" name=\"" + std::string("pilotrix_steps_")), std::string::npos)
        << xml;
    for (const Bytes& h : c.has) EXPECT_NE(xml.find(h), std::string::npos) << h << " in\n" << xml;
    for (const Bytes& h : c.hasNot) EXPECT_EQ(xml.find(h), std::string::npos) << h << " in\n" << xml;
    // No temporary file is left beside it.
    const std::string cmd = "ls -A '" + folder + "'";
    std::FILE* ls = ::popen(cmd.c_str(), "r");
    ASSERT_NE(ls, nullptr);
    char names[256] = {};
    const std::size_t n = std::fread(names, 1, sizeof names - 1, ls);
    ::pclose(ls);
    EXPECT_EQ(std::string(names, n), "report.xml\n");
    std::system(("rm -rf '" + folder + "'").c_str());
}

kit::Faults Silent() {
    kit::Faults f;
    f.noAnswer = true;
    return f;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Report, ::testing::Values(
    ReportCase{"Pass", {"--expect", "tick 1"}, "", {}, false, 0, {"failures=\"0\"", "prog.mhx\" time=\""},
               {"<failure"}},
    ReportCase{"Fail", {"--fail", "FAIL"}, "assert FAIL <7> & \"x\"\r\n", {}, false, 7,
               {"failures=\"1\"", "<failure message=\"test failed: line &quot;assert FAIL &lt;7&gt; &amp; &quot;x&quot;&quot; matches",
                "type=\"--fail FAIL\"", "  assert FAIL &lt;7&gt; &amp; \"x\"\n"}, {}},
    ReportCase{"TimeOut", {"--timeout", "1", "--expect", "NEVER"}, "", {}, false, 8,
               {"type=\"--expect NEVER\"", "no line matched &quot;NEVER&quot; within 1 s", "  Program finished\n"}, {}},
    ReportCase{"DownloadFails", {"--expect", "tick 1"}, "", Silent(), false, 4,
               {"type=\"download\"", "No response from Starterkit"}, {}},
    ReportCase{"Signal", {"--timeout", "60", "--expect", "NEVER"}, "", {}, true, 0,
               {"type=\"--expect NEVER\"", "ended by SIGTERM"}, {}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The report replaces the file only whole: an old one stays until the new
// one is on the disk under another name, and a folder that cannot be written
// is said on stderr and leaves the run's status as it was.
TEST(Report, ReplacesAtomicallyOrSaysWhy) {
    const std::string path = TempPath("atomic.xml");
    {
        std::ofstream old(path);
        old << "old report";
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(WriteFileAtomically(path, "new report"));
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over it
    EXPECT_EQ(Slurp(path), "new report");

    const IoResult r = WriteFileAtomically("/nonexistent-folder/r.xml", "x");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, ENOENT);

    StepsRig rig(With({"1", "-R", "-C", "--junit", "/nonexistent-folder/r.xml", "--expect", "tick 1"}, ProgramFile()));
    rig.loop.advanceBy(30000);
    EXPECT_EQ(rig.form->ExitStatus(), 0);
    ASSERT_EQ(rig.desktop.errorLines.size(), 1u);
    EXPECT_EQ(rig.desktop.errorLines[0].rfind("pilotrix: the JUnit report was not written: /nonexistent-folder", 0), 0u)
        << rig.desktop.errorLines[0];
}

}  // namespace
