/*
 * Turns the program's parameters into settings, complaints for stderr and usage text, all from one
 * table of option rows. ScanCommandLine matches the parameters against the table and records what
 * it finds in a CommandLine without touching AppState; ApplyCommandLine then runs the setters of
 * the recorded uses and builds a line for each parameter not taken. Both it and NoJobReason read
 * flags indexed like the parameters, the kind of vector TakenByQt builds. The usage functions and
 * Suggestion walk the same rows, grouped into lines by Lines. A CommandLine holds pointers into
 * the table it was scanned with, so that table must outlive it.
 */
#include "core/command_line.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <type_traits>
#include <utility>

#include "core/app_state.h"

namespace pilotrix {

namespace {

// An option that sets one field to one value.
template <auto field, auto n>
bool Set(AppState& st, BytesView) {
    // The cast to the field's own type lets one template serve the index fields and the bool flags
    // alike.
    st.*field = static_cast<std::remove_reference_t<decltype(st.*field)>>(n);
    // A fixed value cannot be refused, so rows with this setter never reach the refusal text in
    // ApplyCommandLine.
    return true;
}

// Exact, case-sensitive forms; other case mixtures match nothing.
constexpr OptionRow kOptions[] = {
    {.form = "1", .set = Set<&AppState::PortIndex, 0>, .help = "port COM1..COM4", .family = "ports"},
    {.form = "2", .set = Set<&AppState::PortIndex, 1>},
    {.form = "3", .set = Set<&AppState::PortIndex, 2>},
    {.form = "4", .set = Set<&AppState::PortIndex, 3>},
    {.form = "-SK8",
     .alias = "-sk8",
     .set = Set<&AppState::KitType, 1>,
     .help = "kit type (default -SK16; the 8-bit kit runs at 9600 baud)",
     .family = "kits"},
    {.form = "-SK16", .alias = "-sk16", .set = Set<&AppState::KitType, 2>},
    {.form = "-SK32", .alias = "-sk32", .set = Set<&AppState::KitType, 3>},
    {.form = "-I300",
     .alias = "-i300",
     .set = Set<&AppState::BaudIndex, 0>,
     .help = "baud rate (default 9600)",
     .family = "baud rates"},
    {.form = "-I1200", .alias = "-i1200", .set = Set<&AppState::BaudIndex, 1>},
    {.form = "-I2400", .alias = "-i2400", .set = Set<&AppState::BaudIndex, 2>},
    {.form = "-I4800", .alias = "-i4800", .set = Set<&AppState::BaudIndex, 3>},
    {.form = "-I9600", .alias = "-i9600", .set = Set<&AppState::BaudIndex, 4>},
    {.form = "-I19200", .alias = "-i19200", .set = Set<&AppState::BaudIndex, 5>},
    {.form = "-I38400", .alias = "-i38400", .set = Set<&AppState::BaudIndex, 6>},
    {.form = "-D",
     .alias = "-d",
     .set = Set<&AppState::LongStartDelay, true>,
     .help = "long start-up delay before the download"},
    {.form = "-C",
     .alias = "-c",
     .set = Set<&AppState::CloseAfterDownload, true>,
     .help = "end Pilotrix after the download (after Go with -R), and\n"
             "after a failure; needs no display (without one that opens,\n"
             "it runs without a window); without a program file last,\n"
             "it says why and ends with 3",
     .endsAfterJob = true,
     .helpBelowNext = true},
    {.form = "-R",
     .alias = "-r",
     .set = Set<&AppState::RunAfterDownload, true>,
     .help = "run the program (Go) after the download"},
    {.form = "-F", .alias = "-f", .set = Set<&AppState::FlashMode, true>, .help = "two-phase flash download"},
    {.form = "--expect",
     .value = "TEXT",
     .help = "after Go (with -R), the download, or the connect without a\n"
             "program file: wait for a received line that matches TEXT,\n"
             "an ECMAScript regular expression; several match in order",
     .step = true},
    {.form = "--fail",
     .value = "TEXT",
     .help = "a received line that matches TEXT fails the run at once\n"
             "(status 7); may be given several times",
     .step = true},
    {.form = "--send",
     .value = "TEXT",
     .help = "send TEXT once the steps before it matched, as typed text\n"
             "goes (paced for the 8-bit kit); \\r \\n \\t \\e \\\\ \\xNN",
     .step = true},
    {.form = "--timeout",
     .value = "SECONDS",
     .help = "how long each --expect waits, status 8 after it (default\n"
             "10, fractions allowed); without --expect, how long --fail\n"
             "watches before the run passes",
     .step = true},
    {.form = "--junit", .value = "FILE", .help = "write a JUnit XML report of the run to FILE", .step = true},
    {.form = "--timestamps",
     .help = "prefix each of the kit's lines on stdout with the seconds\n"
             "since the steps began",
     .step = true},
    {.form = "--help", .alias = "-h", .answer = Answer::Usage},
    {.form = "--version", .answer = Answer::Version},
};

// What is no option: the last parameter with a '/'.
constexpr std::string_view kPathName = "path";
// Each line break here is where UsageOptions starts a continuation line and indents it to the help
// column.
constexpr std::string_view kPathHelp =
    "last parameter with a '/': a program file to download at\n"
    "once when it has a '.', else the file dialog's folder;\n"
    "an ELF file goes as the records objcopy makes of it; a file\n"
    "of S-records or Intel HEX is checked whole before anything\n"
    "goes to the kit (each record, the end record, the kit's format)";

// Qt's own options that name the platform or display to open; Qt takes
// them with one dash or two, alone or with '='.
bool NamesQtDisplay(BytesView p) {
    // One dash of two is dropped and the other kept, so "--platform" and "-platform" compare alike
    // while a bare "platform" matches nothing.
    if (p.substr(0, 2) == "--") p.remove_prefix(1);
    // The name must end the parameter or be followed by '=': "-platform=offscreen" counts, but
    // "-platformtheme" is a different option and does not.
    for (BytesView o : {"-platform", "-display"})
        if (p.substr(0, o.size()) == o && (p.size() == o.size() || p[o.size()] == '=')) return true;
    return false;
}

// The row whose form is p, or, for a row that takes a value, whose form
// and '=' begin p; `inlineValue` then holds what follows.
const OptionRow* Match(BytesView p, std::span<const OptionRow> table, std::optional<Bytes>& inlineValue) {
    for (const OptionRow& row : table) {
        for (BytesView form : {row.form, row.alias}) {
            // A row without an alias has an empty one. Without this skip an empty parameter would
            // equal it, match the first such row, "1", and set the port.
            if (form.empty()) continue;
            if (p == form) return &row;
            if (!row.value.empty() && p.size() > form.size() && p.substr(0, form.size()) == form &&
                p[form.size()] == '=') {
                // "--expect=OK" yields "OK". "--expect=" yields an empty value that is present,
                // which differs from none at all: the scan then leaves the next parameter alone.
                // Rows without a value skip this test, so "-C=1" matches no row.
                inlineValue = Bytes(p.substr(form.size() + 1));
                return &row;
            }
        }
    }
    return nullptr;
}

Bytes Upper(BytesView p) {
    Bytes upper(p);
    // The conversion to unsigned char is needed because std::toupper is undefined for negative
    // values, which a plain char above 0x7F may have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

Bytes Lower(BytesView p) {
    Bytes lower(p);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool AllDigits(BytesView p) {
    // The check for empty matters, as all_of is true for an empty range.
    return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The rows of the options, line by line of the usage's list: a row with
// its help and the rows after it that have none. The answers have none.
std::vector<std::span<const OptionRow>> Lines(std::span<const OptionRow> table) {
    std::vector<std::span<const OptionRow>> lines;
    for (std::size_t i = 0; i < table.size();) {
        if (table[i].answer != Answer::None) {
            ++i;
            continue;
        }
        // The row at i opens a line whether or not it has help, so every span has at least one row
        // and callers may use front() unchecked. In kOptions, i = 0 runs to end = 4, which puts
        // "1" to "4" on one line; "-SK8" then opens the next.
        std::size_t end = i + 1;
        while (end < table.size() && table[end].help.empty() && table[end].answer == Answer::None) ++end;
        lines.push_back(table.subspan(i, end - i));
        i = end;
    }
    return lines;
}

// Whether p looks like one of the line's forms: it begins as they all
// begin, or is a number where they all are.
bool LooksLike(std::span<const OptionRow> rows, BytesView upper) {
    // The common prefix starts as the whole first form and shrinks with each row: "-SK8" against
    // "-SK16" leaves "-SK", which "-SK32" keeps. The caller passes the parameter already in upper
    // case, so "-sk64" is recognised as a near miss.
    BytesView prefix = rows.front().form;
    for (const OptionRow& row : rows) {
        std::size_t n = 0;
        while (n < prefix.size() && n < row.form.size() && prefix[n] == row.form[n]) ++n;
        prefix = prefix.substr(0, n);
    }
    // Forms such as "1" to "4" share no beginning and leave the prefix empty. Every parameter
    // would begin with that, so only numbers are accepted then: "5" looks like a port, "x" does
    // not.
    if (!prefix.empty()) return upper.substr(0, prefix.size()) == prefix;
    return AllDigits(upper) &&
           std::all_of(rows.begin(), rows.end(), [](const OptionRow& r) { return AllDigits(r.form); });
}

// A row's form as the usage writes it, with its value's name.
Bytes Shown(const OptionRow& row) {
    return row.value.empty() ? Bytes(row.form) : Bytes(row.form) + " " + Bytes(row.value);
}

Bytes Join(std::span<const OptionRow> rows, BytesView between, bool withValues) {
    Bytes out;
    for (const OptionRow& row : rows) {
        if (!out.empty()) out += between;
        out += withValues ? Shown(row) : Bytes(row.form);
    }
    return out;
}

const OptionRow* AnswerRow(std::span<const OptionRow> table, Answer answer) {
    for (const OptionRow& row : table)
        if (row.answer == answer) return &row;
    return nullptr;
}

}  // namespace

std::span<const OptionRow> OptionTable() { return kOptions; }

CommandLine ScanCommandLine(std::vector<Bytes> params, std::span<const OptionRow> table) {
    CommandLine cl;
    cl.table = table;
    cl.params = std::move(params);
    const std::size_t n = cl.params.size();
    cl.optionAt.assign(n, nullptr);
    // Both vectors are as long as params, so one index serves all three.
    cl.valueAt.assign(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        // Qt reads argv whatever our options make of it.
        if (NamesQtDisplay(cl.params[i])) cl.qtDisplayNamed = true;
        // A parameter already claimed as a value is not matched as an option: in "--expect -R" the
        // "-R" is the text to wait for and sets nothing. The Qt check comes before this line, so
        // it also sees such values.
        if (cl.valueAt[i]) continue;
        std::optional<Bytes> value;
        const OptionRow* row = Match(cl.params[i], table, value);
        if (!row) continue;
        cl.optionAt[i] = row;
        // Only a value that did not come after '=' is taken from the next parameter. When there is
        // no next one, optionAt is set but no OptionUse is recorded, and ApplyCommandLine
        // recognises the case by that difference.
        if (!row->value.empty() && !value) {
            if (i + 1 == n) continue;  // no value: ApplyCommandLine names it
            cl.valueAt[i + 1] = row;
            value = cl.params[i + 1];
        }
        cl.options.push_back({row, i, value.value_or(Bytes())});
        if (row->endsAfterJob) cl.endsAfterJob = true;
        if (row->answer != Answer::None && !cl.answer) cl.answer = row;
    }
    // The test of n comes first because back() needs at least one element. A last parameter such
    // as "out/r.xml" after "--junit" is that option's value and so is not the path.
    if (n > 0 && !cl.optionAt.back() && !cl.valueAt.back() && cl.params.back().find('/') != Bytes::npos)
        cl.path = n - 1;
    return cl;
}

std::vector<Bytes> ApplyCommandLine(AppState& st, const CommandLine& cl, const std::vector<bool>& byWindowSystem) {
    const std::size_t n = cl.params.size();
    // Per parameter of an option that is not taken: its line.
    std::vector<Bytes> refused(n);
    std::vector<bool> used(n, false);
    // An option that has a row but no recorded use is one whose value is lacking. Test steps are
    // left out below and get no line from this function.
    for (const OptionUse& use : cl.options) used[use.at] = true;
    for (std::size_t i = 0; i < n; ++i)
        if (cl.optionAt[i] && !used[i] && !cl.optionAt[i]->step)  // the last parameter, and it wants a value
            refused[i] = "pilotrix: ignored: " + cl.params[i] + " (" + Bytes(cl.optionAt[i]->form) + " takes " +
                         Bytes(cl.optionAt[i]->value) + "; none came)";
    // Setters run in the order of the parameters, so "-SK8 -SK32" leaves KitType at 3. They run
    // for parameters flagged in byWindowSystem too; the flag only suppresses the line.
    for (const OptionUse& use : cl.options) {
        if (!use.row->set || use.row->set(st, use.value)) continue;
        // Tells the two spellings apart: a value in its own parameter must be added to the quoted
        // text, while after '=' it is already part of params[use.at].
        const bool next = use.at + 1 < n && cl.valueAt[use.at + 1] == use.row;
        refused[use.at] = "pilotrix: ignored: " + cl.params[use.at] + (next ? " " + use.value : Bytes()) + " (" +
                          Bytes(use.row->form) + " takes " + Bytes(use.row->value) + ", not " + use.value + ")";
    }
    std::vector<Bytes> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes& p = cl.params[i];
        // The bounds check lets a shorter or empty vector mean that nothing was taken from there
        // on.
        if (i < byWindowSystem.size() && byWindowSystem[i]) continue;
        if (!refused[i].empty()) lines.push_back(refused[i]);
        // An answer only the program's entry gives is no option here.
        if (cl.valueAt[i] || (cl.optionAt[i] && cl.optionAt[i]->answer == Answer::None)) continue;
        // The last parameter is the program file or folder when it has a
        // "/", and a -C run without one says why it ends instead.
        const bool last = i + 1 == n;
        const bool slash = p.find('/') != Bytes::npos;
        if (cl.path == i || (cl.endsAfterJob && (last || slash))) continue;
        lines.push_back("pilotrix: ignored: " + p + " (" + Suggestion(p, cl.table) + ")");
    }
    return lines;
}

Bytes NoJobReason(const CommandLine& cl, const std::vector<bool>& byWindowSystem, bool folder) {
    const auto byQt = [&](std::size_t i) { return i < byWindowSystem.size() && byWindowSystem[i]; };
    const std::size_t n = cl.params.size();
    // The parameters must not be empty here, as back() and n - 1 are used without a check.
    const Bytes& last = cl.params.back();
    Bytes misplaced;  // a path given before the end
    // A later path overwrites an earlier one, so the one nearest the end is named. For "./prog.hex
    // -C" the reason reads "the last parameter is -C, an option; the program file goes last:
    // ./prog.hex".
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (cl.params[i].find('/') != Bytes::npos && !byQt(i)) misplaced = cl.params[i];
    const Bytes goesLast = "; the program file goes last" + (misplaced.empty() ? Bytes() : ": " + misplaced);
    // The order of the cases matters: a value may itself begin with '-', so it must be tested as a
    // value before it could be called an option.
    Bytes why;
    if (cl.valueAt.back())
        why = "the last parameter is " + last + ", the value of " + Bytes(cl.valueAt.back()->form) + goesLast;
    else if (cl.IsOption(n - 1) || (!last.empty() && last[0] == '-'))
        why = "the last parameter is " + last + (byQt(n - 1) ? ", an option of Qt's" : ", an option") + goesLast;
    else if (folder) why = last + " is a folder";
    else if (last.find('/') == Bytes::npos)
        why = last + " has no folder; name it as ./" + last + " or with its full path";
    else why = last + " has no \".\" in its name, so it names a folder";
    return "-C without a program file to download: " + why;
}

Bytes Suggestion(BytesView p, std::span<const OptionRow> table) {
    // The hints go from the most specific to the most general, and the first that fits is
    // returned. "-Sk8" differs from a form only in case and is told "-SK8 or -sk8"; "-sk64" equals
    // no form but gets the family's list, "kits: -SK8, -SK16, -SK32".
    const Bytes upper = Upper(p);
    for (const OptionRow& row : table)
        if (!row.alias.empty() && upper == row.form && p.size() > 1)
            return "options are exact: " + Bytes(row.form) + " or " + Bytes(row.alias);
    for (std::span<const OptionRow> line : Lines(table))
        if (!line.front().family.empty() && LooksLike(line, upper))
            return Bytes(line.front().family) + ": " + Join(line, ", ", false);
    if (p.find('/') != Bytes::npos) return "the program file or folder goes last, after the options";
    // Reading p[0] relies on the find before it: a parameter that contains a '.' is not empty.
    if (p.find('.') != Bytes::npos && p[0] != '-')
        return "a program file is named with its folder, as ./" + Bytes(p) + " or /home/me/" + Bytes(p);
    const OptionRow* help = AnswerRow(table, Answer::Usage);
    return help ? "see pilotrix " + Bytes(help->form) : Bytes("see the manual page");
}

Bytes UsageSynopsis(std::span<const OptionRow> table) {
    Bytes out = "usage: pilotrix";
    for (std::span<const OptionRow> line : Lines(table)) {
        // The four ports are written out as "[1|2|3|4]", while the seven baud rates shrink to
        // "[-I300 ... -I38400]".
        if (line.size() > 4)  // a long run of values: its first and its last
            out += " [" + Shown(line.front()) + " ... " + Shown(line.back()) + "]";
        else out += " [" + Join(line, "|", true) + "]";
    }
    out += " [" + Bytes(kPathName) + "]\n";
    Bytes answers;
    for (const OptionRow& row : table) {
        if (row.answer == Answer::None) continue;
        for (BytesView form : {row.form, row.alias})
            if (!form.empty()) answers += (answers.empty() ? "" : " | ") + Bytes(form);
    }
    if (!answers.empty()) out += "       pilotrix " + answers + "\n";
    return out;
}

Bytes UsageOptions(std::span<const OptionRow> table) {
    constexpr std::size_t kNames = 15;  // the width of the names' column
    const Bytes indent(2 + kNames, ' ');
    const auto entry = [&](const Bytes& names, BytesView help) {
        // At least two spaces part the names from their help. "1 2 3 4" has 7 characters and gets
        // 8 spaces to fill the column of 15; "-SK8 -SK16 -SK32" has 16, overruns the column and
        // gets 2.
        Bytes out = "  " + names + Bytes(names.size() + 2 <= kNames ? kNames - names.size() : 2, ' ');
        for (std::size_t end; (end = help.find('\n')) != BytesView::npos; help.remove_prefix(end + 1))
            out += Bytes(help.substr(0, end + 1)) + indent;
        return out + Bytes(help) + "\n";
    };
    std::vector<std::span<const OptionRow>> lines = Lines(table);
    // The extra step after a swap passes over the line just moved down, so it drops by one place
    // only. This puts "-C" below "-R" in the list, while the synopsis keeps the table's order.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].front().helpBelowNext) std::swap(lines[i], lines[i + 1]), ++i;
    Bytes out;
    for (std::span<const OptionRow> line : lines) out += entry(Join(line, " ", true), line.front().help);
    out += entry(Bytes(kPathName), kPathHelp);
    // The rule of the forms, told on the first option with a lower-case form.
    for (const OptionRow& row : table) {
        // Only an alias that is its form in lower case can illustrate the rule; "-h" for "--help"
        // is a short form and is passed over.
        if (row.alias.empty() || row.alias == row.form || Lower(row.form) != row.alias) continue;
        Bytes mixed(row.alias);  // its first letter in upper case
        for (char& c : mixed)
            if (std::isalpha(static_cast<unsigned char>(c))) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                break;
            }
        // For "-D" raising the first letter gives back the form itself, so it shows nothing. With
        // "-SK8" the alias "-sk8" becomes "-Sk8", which no row accepts, and that is the example
        // printed.
        if (mixed == row.form) continue;  // one letter: no mixture to warn of
        return out + "Options are exact or all lower case (" + Bytes(row.alias) + ", not " + mixed + ").\n";
    }
    return out;
}

std::vector<bool> TakenByQt(std::span<const Bytes> before, std::span<const char* const> after) {
    // All parameters start as taken and are cleared as the survivors are met in order. With
    // "-style X -C" before and "-C" after, the flags end as true, true, false; once the survivors
    // run out, the rest stay taken.
    std::vector<bool> taken(before.size(), true);
    std::size_t next = 0;
    for (std::size_t i = 0; i < before.size() && next < after.size(); ++i)
        if (before[i] == after[next]) {
            taken[i] = false;
            ++next;
        }
    return taken;
}

}  // namespace pilotrix
