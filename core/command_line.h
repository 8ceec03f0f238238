#pragma once
// The command line's grammar: every option the program takes, one row
// each, with its forms, what it sets and its line in the usage; and one
// scan of the parameters that start-up, --help and the choice of display
// before Qt starts all read, so that an option is spelled in one place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace pilotrix {

struct AppState;

// An option answered before anything starts (no display, no port).
enum class Answer : std::uint8_t { None, Usage, Version };

struct OptionRow {
    std::string_view form;        // as the usage shows it; matched exactly
    std::string_view alias = {};  // the one other form it takes (all lower case, or short), or empty
    // The value's name in the usage ("SECONDS") when the option takes one:
    // the next parameter, or what follows '=' after either form.
    std::string_view value = {};
    // Sets what the option says; false refuses the value. Null for an answer.
    bool (*set)(AppState&, BytesView value) = nullptr;
    // The option's line in the usage's list; rows without one share the
    // line of the row above (the forms side by side).
    std::string_view help = {};
    // For the first row of a shared line: what a near miss of its forms is
    // told they are ("kits"); near misses begin as all the forms begin, or
    // are a number where all the forms are.
    std::string_view family = {};
    Answer answer = Answer::None;
    // The run is a job that ends the program (-C): it may go without a
    // window, and says why when the command line names no job.
    bool endsAfterJob = false;
    bool helpBelowNext = false;  // its line in the list comes below the next row's
    // A test step (core/test_steps.h reads it): a fault in it is no ignored
    // parameter but ends the run with a status of its own.
    bool step = false;
};

// Every option, in the order of the usage's synopsis.
std::span<const OptionRow> OptionTable();

// One option found on the command line.
struct OptionUse {
    const OptionRow* row;
    std::size_t at;  // the parameter's index
    Bytes value;     // of an option that takes one
};

// What a command line says, scanned once from the first parameter to the last.
struct CommandLine {
    std::span<const OptionRow> table;
    std::vector<Bytes> params;
    std::vector<OptionUse> options;  // in the parameters' order; a later one wins
    // Per parameter: the row whose form it is, or whose value it is; or null.
    std::vector<const OptionRow*> optionAt, valueAt;
    // The last parameter when it has a '/' and is no option's form or value:
    // the program file or the file dialog's folder.
    std::optional<std::size_t> path;
    bool endsAfterJob = false;          // -C
    const OptionRow* answer = nullptr;  // the first --help, -h or --version
    bool qtDisplayNamed = false;        // -platform or -display: Qt opens what they name

    bool IsOption(std::size_t i) const { return i < optionAt.size() && optionAt[i]; }
};

CommandLine ScanCommandLine(std::vector<Bytes> params, std::span<const OptionRow> table = OptionTable());

// Sets what the options say, a later one over an earlier one, and returns
// the line for stderr of each parameter the program does not take (with a
// hint), in their order: no option, an answer (which only the program's
// entry gives), an option without its value or with one it refuses. What
// the window system took (byWindowSystem, per parameter) is not named, nor
// the path; with -C neither the last parameter nor one with a '/', as the
// reason the run has no job names them.
std::vector<Bytes> ApplyCommandLine(AppState& st, const CommandLine& cl, const std::vector<bool>& byWindowSystem);

// Why a -C run has nothing to download (folder: the last parameter is an
// existing folder), for its one line on stderr.
Bytes NoJobReason(const CommandLine& cl, const std::vector<bool>& byWindowSystem, bool folder);

// What the user may have meant by a parameter that is no option.
Bytes Suggestion(BytesView param, std::span<const OptionRow> table = OptionTable());

// The usage's first lines: "usage: pilotrix ..." and the answers.
Bytes UsageSynopsis(std::span<const OptionRow> table = OptionTable());
// The option list, one line each (longer ones continued), then the rule of
// the forms.
Bytes UsageOptions(std::span<const OptionRow> table = OptionTable());

// Which of the parameters Qt took out of argv as its own (-style X,
// -reverse, ...), given argv's parameters before and after: it keeps the
// order of the rest.
std::vector<bool> TakenByQt(std::span<const Bytes> before, std::span<const char* const> after);

}  // namespace pilotrix
