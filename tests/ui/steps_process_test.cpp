// Flash and test as a CI job runs it: the real program, without a terminal
// or a display, against the kit simulator on a pty; its status, its stdout
// and stderr, and the JUnit report read back with an XML parser.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

// What a JUnit reader (GitLab, Jenkins, the Actions' reporters) takes from
// the report: the suites, the one case with its name and time, its failure.
struct JUnit {
    // Turns true only at the very end of ReadJUnit, so a file that cannot be opened, a wrong root
    // element or a test case without a class name also reads as not well formed.
    bool wellFormed = false;
    int suites = 0, cases = 0, failures = 0;
    QString caseName, caseTime, failureMessage, failureText;
    // -1 stays when the root element was never read; a root that lacks the attribute gives 0,
    // which is what toInt makes of an empty value.
    int declaredTests = -1, declaredFailures = -1;
};

// Reads the report in one pass and counts elements by name, wherever they are nested. A second
// testcase or failure would overwrite the texts of the first, so the counts have to be checked
// along with them.
JUnit ReadJUnit(const std::string& path) {
    JUnit j;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return j;
    QXmlStreamReader x(&f);
    bool root = true;
    while (!x.atEnd()) {
        // End tags, text and comments are passed over. A syntax error makes atEnd() true, so
        // broken XML ends the loop.
        if (x.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = x.name();
        const auto attrs = x.attributes();
        if (root) {
            // The document element is <testsuites>, with the counts.
            if (name != QLatin1String("testsuites")) return j;
            j.declaredTests = attrs.value("tests").toInt();
            j.declaredFailures = attrs.value("failures").toInt();
            root = false;
        } else if (name == QLatin1String("testsuite")) {
            ++j.suites;
        } else if (name == QLatin1String("testcase")) {
            ++j.cases;
            j.caseName = attrs.value("name").toString();
            j.caseTime = attrs.value("time").toString();
            if (attrs.value("classname").isEmpty()) return j;
        } else if (name == QLatin1String("failure")) {
            ++j.failures;
            j.failureMessage = attrs.value("message").toString();
            // This reads on to the closing tag. A child element inside the failure would raise a
            // reader error and leave wellFormed false.
            j.failureText = x.readElementText();
        }
    }
    // A report cut off in the middle ends the loop too, but as a premature end of document, which
    // counts as an error here.
    j.wellFormed = !x.hasError();
    return j;
}

// One row of the table. The defaults describe a run that passes, so a row names just what differs;
// designated initializers must keep the order in which the fields are declared.
struct Case {
    const char* name = "";
    std::vector<std::string> kitOptions = {};
    std::vector<std::string> args = {};  // "$R" is the report's path
    int status = 0;
    // Compared as a prefix. A row whose text ends in a newline pins all of stderr, since the test
    // also wants the first newline to be the last character.
    std::string errStarts = {};               // stderr's start; empty: nothing
    std::vector<std::string> outLines = {};   // lines on stdout, in order
    bool report = true;                       // a JUnit file is asked for
    std::string failureHas = {};              // in the failure's message; empty: it passed
    int signalAfterMs = 0;                    // SIGTERM this long after the start
    double atLeastS = 0;                      // and not before this
    double withinS = 15;                      // the run ends within this
};

void PrintTo(const Case& c, std::ostream* o) { *o << c.name; }

// Splits at newlines and keeps empty lines, but drops a tail that has no newline: "a\n\nb" gives
// "a" and "".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

class StepsProcess : public ::testing::TestWithParam<Case> {};

// The kit has to be ready first: its link becomes COM1 and its folder holds the report.
TEST_P(StepsProcess, StatusOutputAndReport) {
    const Case& c = GetParam();
    KitProcess kit(c.kitOptions);
    ASSERT_TRUE(kit.Ready());
    const std::string report = kit.dir + "/report.xml";
    std::vector<std::string> args;
    // The report's path is known only once this kit exists, so the rows carry a placeholder. It
    // must be the whole argument to be replaced, and the copy leaves the shared row as it was.
    for (std::string a : c.args) {
        if (a == "$R") a = report;
        args.push_back(a);
    }
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    PilotrixRun run(args, env);
    // The delay has to end while the program is still waiting: the signal row sends at 2.5 s into
    // a time-out of 30 s.
    if (c.signalAfterMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.signalAfterMs));
        ::kill(run.Pid(), SIGTERM);
    }
    // This limit only catches a hang; the row's own withinS is the stricter one.
    const ProcessOutcome r = run.Wait(60000);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_LT(r.seconds, c.withinS);
    EXPECT_GE(r.seconds, c.atLeastS);
    if (c.errStarts.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_EQ(r.err.rfind(c.errStarts, 0), 0u) << r.err;
    // For "abc\n" the first newline is at 3, size 4 less 1. A second line would put a newline
    // earlier, and a missing final newline would give npos.
    EXPECT_EQ(r.err.find("\n"), r.err.empty() ? std::string::npos : r.err.size() - 1) << "one stderr line: " << r.err;
    const std::vector<std::string> out = Lines(r.out);
    auto at = out.begin();
    // Other lines may stand in between, but the search never goes back, so the order counts. The
    // match is on the whole line.
    for (const std::string& want : c.outLines) {
        at = std::find(at, out.end(), want);
        ASSERT_NE(at, out.end()) << "no \"" << want << "\" in order on stdout:\n" << r.out;
    }
    for (const std::string& line : out) EXPECT_EQ(line.find("HEXDWL"), std::string::npos) << line;
    // Some of these rows still pass --junit, but no file is looked for.
    if (!c.report) return;
    const JUnit j = ReadJUnit(report);
    ASSERT_TRUE(j.wellFormed) << SlurpFile(report);
    EXPECT_EQ(j.suites, 1);
    EXPECT_EQ(j.cases, 1);
    EXPECT_EQ(j.declaredTests, 1);
    EXPECT_FALSE(j.caseName.isEmpty());
    bool timeOk = false;
    EXPECT_GE(j.caseTime.toDouble(&timeOk), 0.0);
    EXPECT_TRUE(timeOk) << j.caseTime.toStdString();
    EXPECT_EQ(j.failures, c.failureHas.empty() ? 0 : 1);
    // The root's count must agree with the failure elements found.
    EXPECT_EQ(j.declaredFailures, j.failures);
    if (!c.failureHas.empty()) {
        EXPECT_TRUE(j.failureMessage.contains(QString::fromStdString(c.failureHas))) << j.failureMessage.toStdString();
        EXPECT_TRUE(j.failureText.contains(QLatin1String("last lines from the kit:"))) << j.failureText.toStdString();
    }
}

const std::string kBlink16 = Example("blink16.mhx");

// Puts the common start before a row's own options. Rows that need -SK8, or no --junit, spell out
// their whole list instead.
std::vector<std::string> Args(std::vector<std::string> a) {
    std::vector<std::string> all{"1", "-C", "--junit", "$R"};
    all.insert(all.end(), a.begin(), a.end());
    return all;
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. A "\\r" here reaches the command line as a backslash and an r, not as a carriage
// return.
INSTANTIATE_TEST_SUITE_P(
    Table, StepsProcess,
    ::testing::Values(
        Case{.name = "Passes",
             .kitOptions = {"--after-go", "all tests passed\\r\\n"},
             .args = Args({"-R", "--fail", "FAIL", "--expect", "^Starting program", "--expect", "tests passed",
                           kBlink16}),
             .outLines = {"Starting program at 0xFF0000", "all tests passed"}},
        Case{.name = "FailMatches",
             .kitOptions = {"--after-go", "assert FAIL at 7\\r\\n"},
             .args = Args({"-R", "--fail", "FAIL", "--expect", "tick 3", kBlink16}),
             .status = 7,
             .errStarts = "pilotrix: test failed: line \"assert FAIL at 7\" matches \"FAIL\"\n",
             .outLines = {"assert FAIL at 7"},
             .failureHas = "assert FAIL at 7"},
        Case{.name = "TimesOutAfterGo",
             .args = Args({"-R", "--timeout", "1.5", "--expect", "NEVER", kBlink16}),
             .status = 8,
             .errStarts = "pilotrix: test failed: no line matched \"NEVER\" within 1.5 s; the last line received: ",
             .failureHas = "NEVER"},
        // Without a program file the steps begin at the connect: the whole
        // run is the time-out and less than a second more.
        Case{.name = "TimesOutOnTime",
             .args = Args({"--timeout", "1.5", "--expect", "NEVER"}),
             .status = 8,
             .errStarts = "pilotrix: test failed: no line matched \"NEVER\" within 1.5 s; no line received\n",
             .failureHas = "NEVER",
             .atLeastS = 1.5,
             .withinS = 1.5 + 1},
        Case{.name = "SendThenExpectEchoing",
             .kitOptions = {"--reply", "ping=pong\\r\\n"},
             .args = Args({"--timestamps", "--send", "ping\\r", "--expect", "pong"}),
             .failureHas = {}},
        Case{.name = "EightBitPacing",
             .kitOptions = {"--kit", "8", "--reply", "hello kit=hi\\r\\n"},
             .args = {"1", "-SK8", "-C", "--junit", "$R", "--send", "hello kit\\r", "--expect", "^hi$"},
             .outLines = {"hello kit", "hi"}},
        Case{.name = "SignalDuringTheSteps",
             .args = Args({"--timeout", "30", "--expect", "NEVER"}),
             .status = 128 + SIGTERM,
             .errStarts = "pilotrix: ended by SIGTERM",
             .failureHas = "ended by SIGTERM",
             .signalAfterMs = 2500},
        Case{.name = "BadExpression",
             .args = Args({"--expect", "(", kBlink16}),
             .status = 9,
             .errStarts = "pilotrix: --expect \"(\": not a regular expression",
             .report = false},
        Case{.name = "MissingValue",
             .args = {"1", "-C", kBlink16, "--fail"},
             .status = 9,
             .errStarts = "pilotrix: --fail takes TEXT; none came\n",
             .report = false},
        Case{.name = "TimeoutNotANumber",
             .args = Args({"--timeout", "soon", kBlink16}),
             .status = 9,
             .errStarts = "pilotrix: --timeout \"soon\": not a number of seconds above 0\n",
             .report = false}),
    [](const auto& test) { return std::string(test.param.name); });

// The kit's lines on stdout with the seconds since the steps began, and the
// 8-bit kit's pacing: each typed byte of a --send goes to the kit alone.
TEST(StepsProcess, TimestampsAndPacingAsTheKitSawThem) {
    KitProcess kit({"--kit", "8", "--reply", "abc=ok\\r\\n"});
    ASSERT_TRUE(kit.Ready());
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    const ProcessOutcome r =
        PilotrixRun({"1", "-SK8", "-C", "--timestamps", "--send", "abc\\r", "--expect", "^ok$"}, env).Wait(30000);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_FALSE(out.empty());
    for (const std::string& line : out) {
        // The length comes first because the checks below index up to 13. The shape is "[", four
        // characters, ".", six characters, "] ", as in "[   1.234567] ok", so the kit's text
        // begins at 14.
        ASSERT_GE(line.size(), 14u) << line;
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line[5], '.');
        EXPECT_EQ(line.substr(12, 2), "] ") << line;
    }
    EXPECT_EQ(out.back().substr(14), "ok");
    // All of it came, and each byte of it in a write of its own.
    ASSERT_NE(kit.Received().find("abc\r"), std::string::npos) << kit.Received();
    std::ifstream trace(kit.trace);
    int writes = 0;
    for (std::string line; std::getline(trace, line);) {
        // The searched text is seven characters long, so h + 7 is the first hex digit.
        const auto h = line.find("\"hex\":\"");
        if (line.find("\"to_kit\"") == std::string::npos || h == std::string::npos) continue;
        std::string bytes;
        // Two digits make one byte: 61620d becomes "ab" and a carriage return. The bound keeps
        // both digits inside the line even if the closing quote is absent.
        for (std::size_t i = h + 7; i + 1 < line.size() && line[i] != '"'; i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        // Neighbouring letters in one entry would mean two typed bytes went out together. Looking
        // for pairs, not for a length of 1, leaves other traffic to the kit free to be longer.
        EXPECT_EQ(bytes.find("ab"), std::string::npos) << line;
        EXPECT_EQ(bytes.find("bc"), std::string::npos) << line;
        ++writes;
    }
    // The letters a, b, c and the carriage return make four; other entries sent to the kit count
    // too, so this is a lower bound.
    EXPECT_GE(writes, 4);
}

}  // namespace
