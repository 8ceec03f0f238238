// The program as scripts, IDEs and CI machines run it: exit status, no hang
// after a failure, one line on stderr.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <chrono>
#include <memory>

#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"

namespace {

// --help and --version answer and end, without a display and without
// touching a port: an attempted open of COM1 would complain on stderr.
TEST(Scripted, HelpAndVersionAnswerWithoutOpeningAnything) {
    struct Case {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{"--help"}, "Exit status:"},
        {{"-h"}, "PILOTRIX_COM1"},
        {{"1", "-SK16", "--help"}, "PILOTRIX_TRACE"},
        {{"--version"}, "pilotrix " PILOTRIX_VERSION "\n"},
    };
    for (const Case& c : cases) {
        auto env = NoDisplay();
        env["PILOTRIX_COM1"] = "/nonexistent/pilotrix-help-port";
        ProcessOutcome r = RunPilotrix(c.args, env, 20000);
        ASSERT_TRUE(r.ended) << c.args.back();
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << c.args.back();
    }
}

// Without a display only a -C run can work; any other start says so in one
// line instead of Qt's abort, and connects nothing.
// A platform named without its display (QT_QPA_PLATFORM=xcb over ssh) is
// no display either, not an abort inside Qt.
TEST(Scripted, WindowWithoutDisplaySaysSoAndEndsWith1) {
    for (const char* platform : {"", "xcb", "wayland"}) {
        for (std::vector<std::string> args : {std::vector<std::string>{}, {"1", "-SK16", "/tmp/prog.mhx"}}) {
            auto env = NoDisplay();
            env["PILOTRIX_COM1"] = "/nonexistent/pilotrix-port";
            if (*platform) env["QT_QPA_PLATFORM"] = platform;
            ProcessOutcome r = RunPilotrix(args, env, 20000);
            ASSERT_TRUE(r.ended) << platform;
            EXPECT_EQ(r.status, 1) << platform << ": " << r.err;
            EXPECT_EQ(r.err.rfind("pilotrix: no display", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(*platform ? platform : "DISPLAY"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A -C job with QT_QPA_PLATFORM=xcb and no display runs without a window.
TEST(Scripted, JobWithAPlatformButNoDisplayRunsOffscreen) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = kit.link;
    env["QT_QPA_PLATFORM"] = "xcb";
    ProcessOutcome r = RunPilotrix(
        {"1", "-SK16", "-I9600", "-R", "-C", std::string(PILOTRIX_EXAMPLES_DIR) + "/blink16.mhx"}, env, 30000);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

// From the first to the last program line the kit received.
double KitBusySeconds(const KitProcess& kit) {
    std::ifstream f(kit.trace);
    std::string line;
    double first = -1, last = -1;
    while (std::getline(f, line)) {
        if (line.find("\"to_kit\"") == std::string::npos || line.find("\"text\":\"S") == std::string::npos) continue;
        auto at = line.find("\"t_ms\":");
        if (at == std::string::npos) continue;
        double t = std::stod(line.substr(at + 7));
        if (first < 0) first = t;
        last = t;
    }
    return (last - first) / 1000.0;
}

int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// A -C run without any display, COM1 being dev.
std::vector<std::string> Job(const std::string& file) { return {"1", "-SK16", "-I9600", "-R", "-C", file}; }
Env JobEnv(const std::string& dev) {
    Env env = NoDisplay();
    env["PILOTRIX_COM1"] = dev;
    return env;
}

// Start-up takes about 2 s at 9600 baud (the kit's start time and the
// settle waits), a time-out 1 s more; the limits leave room for a loaded
// machine and a sanitizer build.
constexpr int kLimitMs = 30000;
constexpr double kFewSeconds = 15;

TEST(Scripted, SuccessfulRunAndGoWithoutDisplayEndsWithZero) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    ProcessOutcome r = RunPilotrix(Job(Example("blink16.mhx")), JobEnv(kit.link), kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(kit.Received().find("g\r"), std::string::npos) << "Go was not sent";
}

struct FailureCase {
    const char* name;
    std::vector<std::string> kitOptions;  // no kit at all when it holds "none"
    const char* file;                     // in examples/, or a path
    int status;
    std::string errorLine;  // the start of what follows "pilotrix: "
};

void PrintTo(const FailureCase& c, std::ostream* o) { *o << c.name; }

class ScriptedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ScriptedFailure, EndsSoonWithItsStatusAndOneLineOnStderr) {
    const FailureCase& c = GetParam();
    std::unique_ptr<KitProcess> kit;
    std::string dev = "/nonexistent/pilotrix-kit";
    if (c.kitOptions.empty() || c.kitOptions[0] != "none") {
        kit = std::make_unique<KitProcess>(c.kitOptions);
        ASSERT_TRUE(kit->Ready());
        dev = kit->link;
    }
    std::string file = c.file[0] == '/' ? c.file : Example(c.file);
    ProcessOutcome r = RunPilotrix(Job(file), JobEnv(dev), kLimitMs);
    ASSERT_TRUE(r.ended) << "still running: " << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_LT(r.seconds, kFewSeconds);
    std::string expect = "pilotrix: " + c.errorLine;
    for (std::size_t at; (at = expect.find("$DEV")) != std::string::npos;) expect.replace(at, 4, dev);
    for (std::size_t at; (at = expect.find("$FILE")) != std::string::npos;) expect.replace(at, 5, file);
    EXPECT_EQ(r.err.rfind(expect, 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ScriptedFailure,
    ::testing::Values(
        FailureCase{"NoDevice", {"none"}, "blink16.mhx", 2, "COM1 ($DEV): cannot open: No such device"},
        FailureCase{
            "MissingFile", {}, "/nonexistent/prog.mhx", 3, "File Open Error ! $FILE: No such file or directory"},
        FailureCase{"KitSilent",
                    {"--no-answer"},
                    "blink16.mhx",
                    4,
                    "COM1 ($DEV): No response from Starterkit ... ! (no answer to HEXDWL;"},
        FailureCase{"KitSilentAfterALine",
                    {"--silent-after", "4"},
                    "blink16.mhx",
                    4,
                    "COM1 ($DEV): No response from Starterkit ... ! (no answer to line 4 of $FILE;"},
        FailureCase{"WrongAnswer",
                    {"--answer-crlf"},
                    "blink16.mhx",
                    4,
                    "COM1 ($DEV): ABORT - HEXDWL not accepted ! (the kit answered \"HEXDWL\\r\\n\");"},
        FailureCase{"NakOnALine",
                    {"--wrong-answer", "3"},
                    "blink16.mhx",
                    5,
                    "$FILE: ABORT - LOADING ERROR ! (line 3 answered \"\\x15\");"},
        // The 8-bit kit takes only Intel HEX: an S-record file made for
        // another kit fails at its first line, as in a CI run against it.
        FailureCase{"FileForAnotherKit",
                    {"--kit", "8"},
                    "blink16.mhx",
                    5,
                    "$FILE: ABORT - LOADING ERROR ! (line 1 answered \"X\");"}),
    [](const auto& test) { return std::string(test.param.name); });

// A device that exists but refuses to serve: one held by another program,
// and a file that is not a serial device at all.
TEST(Scripted, DeviceRefusingTheOpenEndsWithStatus2) {
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    int held = ::open(kit.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::string plain = kit.dir + "/plain-file";
    std::ofstream(plain) << "not a tty";
    struct Case {
        std::string dev, why;
    } cases[] = {{kit.link, "cannot open: In use by another program"}, {plain, "cannot open: Not a serial device"}};
    for (const Case& c : cases) {
        ProcessOutcome r = RunPilotrix(Job(Example("blink16.mhx")), JobEnv(c.dev), kLimitMs);
        ASSERT_TRUE(r.ended) << c.dev;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_LT(r.seconds, kFewSeconds);
        EXPECT_EQ(r.err.rfind("pilotrix: COM1 (" + c.dev + "): " + c.why, 0), 0u) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
    ::close(held);
}

// Names come from the environment and the file system: control bytes in a
// device path and in a file name reach stderr escaped, one failure one line.
TEST(Scripted, ControlBytesInNamesAreEscapedOnStderr) {
    const std::string dir = ::testing::TempDir();
    const std::string badFile = dir + "prog\x1b[2J\nINJECTED\a.mhx";
    const struct {
        std::string dev, file, expect;
        int status;
    } cases[] = {
        {"/nonexistent/x\x1b[2J\nINJECTED\a", Example("blink16.mhx"),
         "pilotrix: COM1 (/nonexistent/x\\e[2J\\nINJECTED\\a): cannot open: ", 2},
        {"", badFile, "pilotrix: File Open Error ! " + dir + "prog\\e[2J\\nINJECTED\\a.mhx: ", 3},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KitProcess> kit;
        std::string dev = c.dev;
        if (dev.empty()) {
            kit = std::make_unique<KitProcess>();
            ASSERT_TRUE(kit->Ready());
            dev = kit->link;
        }
        ProcessOutcome r = RunPilotrix(Job(c.file), JobEnv(dev), kLimitMs);
        ASSERT_TRUE(r.ended) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind(c.expect, 0), 0u) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

// On a terminal the download's progress is one line rewritten in place, at
// most about four times a second, ending at the last line; the file case
// (nothing of it) is SuccessfulRunAndGoWithoutDisplayEndsWithZero.
TEST(Scripted, ProgressOnATerminalIsOneLineRewrittenInPlace) {
    KitProcess kit({"--latency", "20"});  // ten lines in about a quarter second
    ASSERT_TRUE(kit.Ready());
    const std::string file = Example("blink16.mhx");
    PilotrixRun run(Job(file), JobEnv(kit.link), true);
    ProcessOutcome r = run.Wait(kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string content = SlurpFile(file), prefix = "\rpilotrix: " + file + ": line ";
    const std::string lines = std::to_string(std::count(content.begin(), content.end(), '\r'));
    EXPECT_EQ(r.err.rfind(prefix + "1 of " + lines + " (0 %)\033[K", 0), 0u) << r.err;
    const std::string last = prefix + lines + " of " + lines + " (100 %)\033[K\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;  // only the end of the progress line
    // Not one per line: the first, the last and four a second in between,
    // over the time the kit was being written to.
    const int updates = static_cast<int>(std::count(r.err.begin(), r.err.end(), '\r'));
    const double busy = KitBusySeconds(kit);
    EXPECT_GE(updates, 2) << r.err;
    EXPECT_LE(updates, 3 + static_cast<int>(4 * busy)) << busy << " s: " << r.err;
}

TEST(Scripted, DeviceGoneMidDownloadEndsWithStatus6) {
    KitProcess kit({"--latency", "150"});
    ASSERT_TRUE(kit.Ready());
    PilotrixRun run(Job(Example("blink16.mhx")), JobEnv(kit.link));
    // The kit goes away once it has had a few lines.
    bool loading = false;
    for (int i = 0; i < 1000 && !loading; ++i) {
        loading = kit.Received().find("S214FF0010") != std::string::npos;
        if (!loading) ::usleep(10000);
    }
    ASSERT_TRUE(loading) << kit.Received();
    kit.Kill();
    const auto killed = std::chrono::steady_clock::now();
    ProcessOutcome r = run.Wait(kLimitMs);
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 10.0);
    EXPECT_EQ(r.err.rfind("pilotrix: COM1 (" + kit.link + "): device gone", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
}

}  // namespace

namespace {

// The exit statuses as README, the manual page, --help and the help file
// list them: each row the same words everywhere.
using StatusRows = std::vector<std::pair<std::string, std::string>>;

std::string Words(std::string s) {
    for (const char* markup : {"`", "\\"}) {
        for (std::size_t at; (at = s.find(markup)) != std::string::npos;) s.erase(at, 1);
    }
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

StatusRows ReadmeRows(const std::string& text) {
    StatusRows rows;
    std::istringstream in(text.substr(text.find("| status | meaning |")));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
        const auto bar = line.find(" | ");
        rows.emplace_back(line.substr(2, bar - 2), Words(line.substr(bar + 3, line.size() - bar - 5)));
    }
    return rows;
}

StatusRows ManRows(const std::string& text) {
    StatusRows rows;
    const auto start = text.find(".SH EXIT STATUS"), end = text.find(".PP", start);
    std::istringstream in(text.substr(start, end - start));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(".B ", 0) == 0) rows.emplace_back(line.substr(3), "");
        else if (!rows.empty() && line != ".TP") rows.back().second = Words(rows.back().second + " " + line);
    }
    return rows;
}

StatusRows UsageRows(const std::string& text) {
    StatusRows rows;
    std::istringstream in(text.substr(text.find("Exit status:\n") + 13));
    std::string line;
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        if (line[2] != ' ') {
            const auto gap = line.find(' ', 2);
            rows.emplace_back(line.substr(2, gap - 2), Words(line.substr(gap)));
        } else {
            rows.back().second = Words(rows.back().second + " " + line);
        }
    }
    return rows;
}

StatusRows HelpFileRows(const std::string& text) {
    StatusRows rows;
    const auto start = text.find("<h3>Exit status</h3>"), end = text.find("</table>", start);
    const std::string table = text.substr(start, end - start);
    for (std::size_t at = table.find("<tr><td>"); at != std::string::npos; at = table.find("<tr><td>", at + 1)) {
        const auto mid = table.find("</td><td>", at), stop = table.find("</td></tr>", mid);
        rows.emplace_back(table.substr(at + 8, mid - at - 8), Words(table.substr(mid + 9, stop - mid - 9)));
    }
    return rows;
}

TEST(Scripted, StatusTablesSayTheSameInEveryDocument) {
    const std::string root = std::string(PILOTRIX_EXAMPLES_DIR) + "/..";
    ProcessOutcome help = RunPilotrix({"--help"}, NoDisplay(), 20000);
    ASSERT_TRUE(help.ended);
    const StatusRows readme = ReadmeRows(SlurpFile(root + "/README.md"));
    ASSERT_EQ(readme.size(), 11u);
    EXPECT_EQ(readme.front().first, "0");
    EXPECT_EQ(readme.back().first, "128+n");
    EXPECT_EQ(ManRows(SlurpFile(root + "/data/pilotrix.1.in")), readme);
    EXPECT_EQ(UsageRows(help.out), readme);
    EXPECT_EQ(HelpFileRows(SlurpFile(root + "/ui/REDARUDE.HLP")), readme);
}

}  // namespace
