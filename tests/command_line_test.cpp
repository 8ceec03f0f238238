/*
 * Feeds lists of parameters to the program's option handling and compares what comes out with
 * tables of expected results. ScanCommandLine turns a list into a CommandLine and is given no
 * state; ApplyCommandLine then carries that scan into an AppState and returns the lines for
 * refused parameters, while NoJobReason makes a sentence from the same scan. The usage texts and
 * the parameters Qt removes are checked separately. A small second option table goes through the
 * same functions to cover options that take a value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/command_line.h"

using namespace pilotrix;

namespace {

// Brackets keep the limits of the parameters visible in a failure message: an empty parameter
// shows as [] and "a b" as [a b], not as two parameters.
std::string Show(const std::vector<Bytes>& v) {
    std::string s;
    for (const Bytes& p : v) s += "[" + p + "]";
    return s;
}

// What the options set, from a state none of them would leave as it is.
struct Set {
    // -1 means that no option wrote the field. A case therefore names just the fields it expects
    // to change.
    int port = -1, kit = -1, baud = -1;
    bool delay = false, close = false, run = false, flash = false;
    // Compares all the members, so an option that also changes a field its case does not name
    // fails the case.
    bool operator==(const Set&) const = default;
};

// The values go into Set by position, so their order must follow the order of its members. A
// KitType of 0xff is turned into -1, the same mark for "not set" that the other numbers use.
Set Read(const AppState& st) {
    return {st.PortIndex,          st.KitType == 0xff ? -1 : st.KitType,
            st.BaudIndex,          st.LongStartDelay,
            st.CloseAfterDownload, st.RunAfterDownload,
            st.FlashMode};
}

// Zero would not do as the starting value, because it is a real setting: the parameter 1 gives
// port index 0 and -I300 gives baud index 0. The four flags are not written here; the cases rely
// on a new AppState having them off.
void Untouch(AppState& st) {
    st.PortIndex = st.BaudIndex = -1;
    st.KitType = 0xff;
}

// Every form the program takes sets its field, and nothing is named.
TEST(CommandLine, AcceptedForms) {
    struct Case {
        std::vector<Bytes> params;
        Set set;
    } cases[] = {
        {{"1"}, {.port = 0}},
        {{"4"}, {.port = 3}},
        {{"-SK8"}, {.kit = 1}},
        {{"-sk16"}, {.kit = 2}},
        {{"-SK32"}, {.kit = 3}},
        {{"-I300"}, {.baud = 0}},
        {{"-i1200"}, {.baud = 1}},
        {{"-I2400"}, {.baud = 2}},
        {{"-i4800"}, {.baud = 3}},
        {{"-I9600"}, {.baud = 4}},
        {{"-i19200"}, {.baud = 5}},
        {{"-I38400"}, {.baud = 6}},
        {{"-D", "-c", "-R", "-f"}, {.delay = true, .close = true, .run = true, .flash = true}},
        {{"-d", "-C", "-r", "-F"}, {.delay = true, .close = true, .run = true, .flash = true}},
        // A later one wins.
        {{"2", "-sk8", "-I300", "3", "-SK32", "-i38400"}, {.port = 2, .kit = 3, .baud = 6}},
        // The path is no option and sets nothing here.
        {{"2", "/home/me/prog.mhx"}, {.port = 1}},
    };
    // A new state for each case, so that no setting carries over from the row before.
    for (const Case& c : cases) {
        AppState st;
        Untouch(st);
        const CommandLine cl = ScanCommandLine(c.params);
        // The empty last argument says that the window system took none of the parameters.
        EXPECT_EQ(ApplyCommandLine(st, cl, {}), std::vector<Bytes>{}) << Show(c.params);
        EXPECT_EQ(Read(st), c.set) << Show(c.params);
    }
}

// What the program does not take is named once, in order, with a hint, and
// sets nothing.
TEST(CommandLine, RefusedFormsAndTheirLines) {
    struct Case {
        std::vector<Bytes> params;
        // In the order of the refused parameters on the command line; empty when nothing is to be
        // named.
        std::vector<Bytes> lines;
        // One flag per parameter, by index; an empty vector means none was taken. With
        // {"-reverse", "-SK9"} and {true, false} only -SK9 is named.
        std::vector<bool> byWindowSystem = {};
    } cases[] = {
        {{"-Sk8"}, {"pilotrix: ignored: -Sk8 (options are exact: -SK8 or -sk8)"}},
        {{"-i9600x"},
         {"pilotrix: ignored: -i9600x (baud rates: -I300, -I1200, -I2400, -I4800, -I9600, -I19200, -I38400)"}},
        {{"-sk"}, {"pilotrix: ignored: -sk (kits: -SK8, -SK16, -SK32)"}},
        {{"0", "12"}, {"pilotrix: ignored: 0 (ports: 1, 2, 3, 4)", "pilotrix: ignored: 12 (ports: 1, 2, 3, 4)"}},
        {{"COM1"}, {"pilotrix: ignored: COM1 (see pilotrix --help)"}},
        {{"-Dx"}, {"pilotrix: ignored: -Dx (see pilotrix --help)"}},
        {{""}, {"pilotrix: ignored:  (see pilotrix --help)"}},
        {{"-sK8"}, {"pilotrix: ignored: -sK8 (options are exact: -SK8 or -sk8)"}},
        {{"-platform", "xcb"},
         {"pilotrix: ignored: -platform (see pilotrix --help)", "pilotrix: ignored: xcb (see pilotrix --help)"}},
        {{"prog.mhx"},
         {"pilotrix: ignored: prog.mhx (a program file is named with its folder, as ./prog.mhx or /home/me/prog.mhx)"}},
        {{"-x.y"}, {"pilotrix: ignored: -x.y (see pilotrix --help)"}},
        {{"./a.mhx", "x.hex"},
         {"pilotrix: ignored: ./a.mhx (the program file or folder goes last, after the options)",
          "pilotrix: ignored: x.hex (a program file is named with its folder, as ./x.hex or /home/me/x.hex)"}},
        // The answers are the program entry's; start-up does not take them.
        {{"--help", "-h", "--version"},
         {"pilotrix: ignored: --help (see pilotrix --help)", "pilotrix: ignored: -h (see pilotrix --help)",
          "pilotrix: ignored: --version (see pilotrix --help)"}},
        // With -C the last parameter and paths are left to the reason it
        // has no job; what comes before is named.
        {{"x", "-C", "/a/b", "prog.mhx"}, {"pilotrix: ignored: x (see pilotrix --help)"}},
        {{"-c", "--help"}, {}},
        // What the window system took is not named.
        {{"-reverse", "-SK9"}, {"pilotrix: ignored: -SK9 (kits: -SK8, -SK16, -SK32)"}, {true, false}},
        {{"-style", "fusion"}, {}, {true, true}},
    };
    for (const Case& c : cases) {
        AppState st;
        Untouch(st);
        const CommandLine cl = ScanCommandLine(c.params);
        EXPECT_EQ(ApplyCommandLine(st, cl, c.byWindowSystem), c.lines) << Show(c.params);
        // Some rows hold -C or -c, which is a valid option even beside refused ones. The expected
        // flag is worked out from the row itself, so that {"x", "-C", "/a/b", "prog.mhx"} expects
        // it on and {"x.hex"} would expect it off.
        const bool close = std::find(c.params.begin(), c.params.end(), "-C") != c.params.end() ||
                           std::find(c.params.begin(), c.params.end(), "-c") != c.params.end();
        // Fields other than close must still hold their starting values, which shows that a
        // refused parameter was not applied in part.
        EXPECT_EQ(Read(st), Set{.close = close}) << Show(c.params);
    }
}

// The scan tells the program's entry what it needs before Qt starts, and
// start-up which parameter is the path.
TEST(CommandLine, ScanBeforeStart) {
    // The first answer on the line wins: {"--version", "-h"} gives --version. -h is reported under
    // the form --help, and spellings such as --HELP or -help are no answer at all.
    struct Case {
        std::vector<Bytes> params;
        const char* answer;  // the answer's form, or nullptr
        // qtDisplay is expected for -platform and -display with one or two dashes, also with a
        // value after "=", but not for longer names such as -platformtheme. endsAfterJob follows
        // from -C or -c anywhere on the line.
        bool qtDisplay, endsAfterJob;
        // An index into params, not the text. Only the last parameter can be the path, and it
        // needs a '/': {"-C", "/a/prog.mhx"} gives 1, the same two the other way round give none.
        std::optional<std::size_t> path;
    } cases[] = {
        {{}, nullptr, false, false, std::nullopt},
        {{"1", "-SK16", "--help"}, "--help", false, false, std::nullopt},
        {{"--version", "-h"}, "--version", false, false, std::nullopt},
        {{"-h", "--version"}, "--help", false, false, std::nullopt},
        {{"--HELP", "-H", "-help", "--Version"}, nullptr, false, false, std::nullopt},
        {{"-platform", "offscreen", "-c"}, nullptr, true, true, std::nullopt},
        {{"--platform=xcb"}, nullptr, true, false, std::nullopt},
        {{"-display", ":1"}, nullptr, true, false, std::nullopt},
        {{"--display"}, nullptr, true, false, std::nullopt},
        {{"-platformtheme", "-displays", "-Platform"}, nullptr, false, false, std::nullopt},
        {{"-C", "/a/prog.mhx"}, nullptr, false, true, 1},
        {{"/a/prog.mhx", "-C"}, nullptr, false, true, std::nullopt},
        {{"/"}, nullptr, false, false, 0},
        {{"prog.mhx"}, nullptr, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ScanCommandLine(c.params);
        // A missing answer becomes "(none)" on both sides, so that no null pointer is followed and
        // a failure prints readable text.
        EXPECT_EQ(cl.answer ? cl.answer->form : "(none)", c.answer ? c.answer : "(none)") << Show(c.params);
        EXPECT_EQ(cl.qtDisplayNamed, c.qtDisplay) << Show(c.params);
        EXPECT_EQ(cl.endsAfterJob, c.endsAfterJob) << Show(c.params);
        EXPECT_EQ(cl.path, c.path) << Show(c.params);
    }
}

// Why a -C run has nothing to do, as its one line says.
TEST(CommandLine, NoJobReason) {
    struct Case {
        std::vector<Bytes> params;
        // Whether the last parameter names a folder is handed in, so the test needs no such folder
        // on disk. /a/dir.d has a dot and would pass for a file by its name; the flag alone makes
        // it a folder.
        bool folder;
        // By index, as for ApplyCommandLine. {false, true} marks -reverse in the second place,
        // which changes "an option" into "an option of Qt's" in the sentence.
        std::vector<bool> byWindowSystem;
        // The part after the fixed beginning, which the check below puts in front.
        Bytes why;
    } cases[] = {
        {{"1", "-C"}, false, {}, "the last parameter is -C, an option; the program file goes last"},
        {{"-C", "/a/p.mhx", "4"},
         false,
         {},
         "the last parameter is 4, an option; the program file goes last: /a/p.mhx"},
        {{"-C", "-reverse"},
         false,
         {false, true},
         "the last parameter is -reverse, an option of Qt's; the program file goes last"},
        {{"-C", "-x"}, false, {}, "the last parameter is -x, an option; the program file goes last"},
        {{"-C", "/a/dir.d"}, true, {}, "/a/dir.d is a folder"},
        {{"-C", "p.mhx"}, false, {}, "p.mhx has no folder; name it as ./p.mhx or with its full path"},
        {{"-C", "/a/p"}, false, {}, "/a/p has no \".\" in its name, so it names a folder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoJobReason(ScanCommandLine(c.params), c.byWindowSystem, c.folder),
                  "-C without a program file to download: " + c.why)
            << Show(c.params);
}

// The usage's synopsis and option list, made from the table, as --help has
// always printed them.
TEST(CommandLine, UsageFromTheTable) {
    // Without an argument the program's own table is used. The whole text is compared, so a
    // changed row, space or line break in the usage has to be changed here too.
    EXPECT_EQ(UsageSynopsis(),
              "usage: pilotrix [1|2|3|4] [-SK8|-SK16|-SK32] [-I300 ... -I38400] [-D] [-C] [-R] [-F] [--expect TEXT] "
              "[--fail TEXT] [--send TEXT] [--timeout SECONDS] [--junit FILE] [--timestamps] [path]\n"
              "       pilotrix --help | -h | --version\n");
    // The help starts in column 17, and its further lines are indented by as much: "  -D" is
    // filled up with 13 spaces. Forms too long for the column, such as "  -SK8 -SK16 -SK32" with
    // 18 characters, are followed by two spaces instead.
    EXPECT_EQ(UsageOptions(),
              "  1 2 3 4        port COM1..COM4\n"
              "  -SK8 -SK16 -SK32  kit type (default -SK16; the 8-bit kit runs at 9600 baud)\n"
              "  -I300 -I1200 -I2400 -I4800 -I9600 -I19200 -I38400  baud rate (default 9600)\n"
              "  -D             long start-up delay before the download\n"
              "  -R             run the program (Go) after the download\n"
              "  -C             end Pilotrix after the download (after Go with -R), and\n"
              "                 after a failure; needs no display (without one that opens,\n"
              "                 it runs without a window); without a program file last,\n"
              "                 it says why and ends with 3\n"
              "  -F             two-phase flash download\n"
              "  --expect TEXT  after Go (with -R), the download, or the connect without a\n"
              "                 program file: wait for a received line that matches TEXT,\n"
              "                 an ECMAScript regular expression; several match in order\n"
              "  --fail TEXT    a received line that matches TEXT fails the run at once\n"
              "                 (status 7); may be given several times\n"
              "  --send TEXT    send TEXT once the steps before it matched, as typed text\n"
              "                 goes (paced for the 8-bit kit); \\r \\n \\t \\e \\\\ \\xNN\n"
              "  --timeout SECONDS  how long each --expect waits, status 8 after it (default\n"
              "                 10, fractions allowed); without --expect, how long --fail\n"
              "                 watches before the run passes\n"
              "  --junit FILE   write a JUnit XML report of the run to FILE\n"
              "  --timestamps   prefix each of the kit's lines on stdout with the seconds\n"
              "                 since the steps began\n"
              "  path           last parameter with a '/': a program file to download at\n"
              "                 once when it has a '.', else the file dialog's folder;\n"
              "                 an ELF file goes as the records objcopy makes of it; a file\n"
              "                 of S-records or Intel HEX is checked whole before anything\n"
              "                 goes to the kit (each record, the end record, the kit's format)\n"
              "Options are exact or all lower case (-sk8, not -Sk8).\n");
}

// A table with long options that take a value, as a new option would be
// added: one row each.
bool SetLines(AppState& st, BytesView v) {
    int n = 0;
    // from_chars works on the range it is given and needs no terminating zero, which a view does
    // not promise.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number must use up the whole value: "40x" stops at the x and is refused, as are an empty
    // value, one too large for an int, and zero or less such as -3. Returning before the
    // assignment leaves the limit as it was, and false makes the caller report the value.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n <= 0) return false;
    st.RxLineLimit = n;
    return true;
}

// Takes any value, an empty one included: "--log=" stores an empty name and no line is returned
// for it.
bool SetFile(AppState& st, BytesView v) {
    st.CurrentFile = Bytes(v);
    return true;
}

// The setters return whether they took the value; an assignment such as FlashMode = true does both
// at once. They write to fields AppState has anyway, which the test can then read back. The order
// of the rows is the order in the usage, and a row with an answer has no setter.
constexpr OptionRow kValued[] = {
    {.form = "-V",
     .alias = "-v",
     .set = [](AppState& st, BytesView) { return st.FlashMode = true; },
     .help = "verbose"},
    {.form = "--lines", .value = "N", .set = SetLines, .help = "keep N lines\nof the receive view"},
    {.form = "--log", .alias = "-l", .value = "FILE", .set = SetFile, .help = "log to FILE"},
    {.form = "-C",
     .set = [](AppState& st, BytesView) { return st.CloseAfterDownload = true; },
     .help = "close",
     .endsAfterJob = true},
    {.form = "--help", .answer = Answer::Usage},
};

TEST(CommandLine, OptionsWithAValue) {
    // A value is the next parameter or follows "=". The next parameter is taken whatever it looks
    // like: in {"--log", "--lines", "--lines"} the first --lines becomes the file name, and the
    // second is refused because nothing follows it.
    struct Case {
        std::vector<Bytes> params;
        int lines;
        Bytes file;
        // An option and its bad value share one line, as "--lines x". An option that takes no
        // value is refused when it has one, as -V=1 is.
        std::vector<Bytes> refused;
        std::optional<std::size_t> path = std::nullopt;
    } cases[] = {
        {{"--lines", "40"}, 40, "", {}},
        {{"--lines=40", "--lines", "7"}, 7, "", {}},
        {{"--log", "/tmp/x.log"}, 0, "/tmp/x.log", {}},  // a value, not the path
        {{"-l=a/b", "/c/d"}, 0, "a/b", {}, 1},
        {{"--log", "--lines", "--lines"}, 0, "--lines", {"pilotrix: ignored: --lines (--lines takes N; none came)"}},
        {{"--log="}, 0, "", {}},
        {{"--lines", "x", "-v"}, 0, "", {"pilotrix: ignored: --lines x (--lines takes N, not x)"}},
        {{"--lines=-3"}, 0, "", {"pilotrix: ignored: --lines=-3 (--lines takes N, not -3)"}},
        {{"--lines"}, 0, "", {"pilotrix: ignored: --lines (--lines takes N; none came)"}},
        {{"--lines40", "-V=1"},
         0,
         "",
         {"pilotrix: ignored: --lines40 (see pilotrix --help)", "pilotrix: ignored: -V=1 (see pilotrix --help)"}},
        {{"--LOG", "a"},
         0,
         "",
         {"pilotrix: ignored: --LOG (see pilotrix --help)", "pilotrix: ignored: a (see pilotrix --help)"}},
    };
    for (const Case& c : cases) {
        // Not passed through Untouch: the 0 and the empty name expected by the cases are the
        // values of a new state.
        AppState st;
        // The table is given to the scan alone. ApplyCommandLine gets no table, so the setters it
        // runs must come with the scan's result.
        const CommandLine cl = ScanCommandLine(c.params, kValued);
        EXPECT_EQ(ApplyCommandLine(st, cl, {}), c.refused) << Show(c.params);
        EXPECT_EQ(st.RxLineLimit, c.lines) << Show(c.params);
        EXPECT_EQ(st.CurrentFile, c.file) << Show(c.params);
        EXPECT_EQ(cl.path, c.path) << Show(c.params);
    }
    // The last parameter has a '/' and a dot, yet it belongs to --log, so the reason names that
    // option and does not treat the text as a program file.
    EXPECT_EQ(NoJobReason(ScanCommandLine({"-C", "--log", "out/x.log"}, kValued), {}, false),
              "-C without a program file to download: the last parameter is out/x.log, the value of --log; the "
              "program file goes last");
    // The row with an answer moves to the second line, and aliases are left out. No ports are
    // listed, because this table has no row for them.
    EXPECT_EQ(UsageSynopsis(kValued),
              "usage: pilotrix [-V] [--lines N] [--log FILE] [-C] [path]\n"
              "       pilotrix --help\n");
    const Bytes options = UsageOptions(kValued);
    // Cut off before the path entry, which comes from no row of the table. The line break inside
    // the help of --lines must come out as an indented second line, and --help, which has no help
    // text, gets no entry.
    EXPECT_EQ(options.substr(0, options.find("  path")),
              "  -V             verbose\n"
              "  --lines N      keep N lines\n"
              "                 of the receive view\n"
              "  --log FILE     log to FILE\n"
              "  -C             close\n");
    // No option with a lower-case form: no rule of the forms.
    EXPECT_EQ(options.find("Options are exact"), Bytes::npos);
}

// Qt takes its own parameters out of argv and keeps the rest in order.
TEST(CommandLine, TakenByQt) {
    // The parameter 1 stands on both sides of -reverse, so the result depends on matching by order
    // and not just by text.
    const std::vector<Bytes> before = {"-style", "fusion", "1", "-reverse", "1", "/a/p.mhx"};
    const char* const after[] = {"1", "1", "/a/p.mhx"};
    // Going through both lists in order, the first 1 matches, -reverse is not the next one left
    // and so was taken, then the second 1 and the path match. The extra parentheses keep the
    // preprocessor from splitting the braces at their commas.
    EXPECT_EQ(TakenByQt(before, after), (std::vector<bool>{true, true, false, true, false, false}));
    // With nothing left, all the parameters count as taken; below, with nothing removed, none
    // does.
    EXPECT_EQ(TakenByQt(before, {}), std::vector<bool>(before.size(), true));
    const char* const all[] = {"-style", "fusion", "1", "-reverse", "1", "/a/p.mhx"};
    EXPECT_EQ(TakenByQt(before, all), std::vector<bool>(before.size(), false));
}

}  // namespace
