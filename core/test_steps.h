#pragma once
// A job's test steps as the command line gives them (--expect, --fail,
// --send, --timeout, --junit, --timestamps), and the JUnit report of a run.
#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <vector>

#include "platform/bytes.h"
#include "platform/io_result.h"

namespace pilotrix {

struct CommandLine;

// A received line's pattern: an ECMAScript regular expression; one without
// any of its special characters is looked for as plain text, which is what
// most patterns are and costs far less. For the others the texts that a
// matching line must hold (one per alternative) are looked for first, so a
// line without any of them costs no regex search.
class LinePattern {
public:
    // Nullopt and `error` set when the expression is malformed.
    static std::optional<LinePattern> Make(BytesView text, Bytes& error);
    // `line` is UTF-8.
    bool Matches(BytesView line) const;
    const Bytes& Text() const { return text_; }
    // Texts one of which a matching line holds; empty when none is known.
    std::vector<Bytes> Needed() const { return literal_ ? std::vector<Bytes>{text_} : required_; }

private:
    Bytes text_;
    bool literal_ = false;
    std::regex re_;
    std::vector<Bytes> required_;  // empty: the regex decides alone
};

// Whether a line may match any of a set of patterns, asked before any of
// them: of each text a pattern needs, the byte that text least often holds
// is an anchor, and a line without any anchor is ruled out. Where the
// processor has a byte shuffle, sixteen bytes at a time (thirty-two with
// AVX2) are looked up in two tables of nibbles; elsewhere, and for short
// lines, a byte at a time.
class LineFilter {
public:
    LineFilter() = default;
    explicit LineFilter(const std::vector<const LinePattern*>& patterns);
    bool MayMatch(BytesView line) const {
        bool high = false;
        return scan(line, high, nullptr);
    }
    // The same, and whether the line has a byte above 0x7f, in one pass.
    bool MayMatch(BytesView line, bool& high) const { return scan(line, high, nullptr); }
    // The same again, the line copied to `copy` (line.size() bytes) on the way.
    bool MayMatch(BytesView line, bool& high, char* copy) const { return scan(line, high, copy); }

private:
    // The widest blocks taken here, so that the lines most often received
    // cost one call.
    bool scan(BytesView line, bool& high, char* copy) const {
        if (block_ == 32 && line.size() >= 32) return wideBlocks(line, high, copy);
        return narrow(line, high, copy);
    }
    bool wideBlocks(BytesView line, bool& high, char* copy) const;
    bool narrow(BytesView line, bool& high, char* copy) const;
    bool byTable(BytesView line, bool& high, char* copy) const;

    std::array<bool, 256> anchors_{};
    // An anchor's high nibble has a bit of its own (shared past eight) in
    // highBits_, and its low nibble that bit in lowBits_: a byte whose two
    // lookups share a bit may be an anchor.
    std::array<unsigned char, 16> lowBits_{}, highBits_{};
    std::size_t block_ = 0;  // the bytes the processor looks up at once: 0, 16 or 32
    bool all_ = true;
};

struct TestStep {
    enum class Kind : std::uint8_t { Expect, Send };
    Kind kind;
    Bytes text;                          // as given
    std::optional<LinePattern> pattern;  // an --expect
    Bytes bytes;                         // a --send, its escapes read
};

struct TestPlan {
    std::vector<TestStep> steps;  // --expect and --send in the order given
    std::vector<LinePattern> fails;
    std::int64_t timeoutMs = 10000;
    bool timestamps = false;
    Bytes junit;  // the report's path, or empty
    // The first malformed step's line for stderr; empty when the plan is sound.
    Bytes problem;

    // The command line names steps: the job's end waits for their verdict.
    bool Any() const { return !steps.empty() || !fails.empty() || given; }
    bool given = false;  // --timeout, --junit or --timestamps alone count too
};

// The steps of a scanned command line, in the order given.
TestPlan ReadTestSteps(const CommandLine& cl);

// A --send text with its C escapes read: \r \n \t \e \\ \xNN; false and
// `error` set for an escape it does not know.
bool ReadEscapes(BytesView text, Bytes& out, Bytes& error);

// Seconds as a number with an optional fraction ("10", "0.5"), to
// milliseconds; nullopt for anything else, zero or negative.
std::optional<std::int64_t> ReadSeconds(BytesView text);

// One run's outcome as the report has it.
struct TestReport {
    Bytes name;          // the program file's name, or the device
    double seconds = 0;  // the run's time
    bool failed = false;
    Bytes step;                    // the failing step ("--expect READY")
    Bytes reason;                  // the one-line reason
    std::vector<Bytes> lastLines;  // the kit's last lines, UTF-8
};

// The JUnit XML text of the report: one suite, one test case.
Bytes JUnitXml(const TestReport& report);

// Writes `text` to `path` through a temporary file in the same folder,
// synced and renamed over it, so a reader sees the old file or the new one.
IoResult WriteFileAtomically(const Bytes& path, BytesView text);

}  // namespace pilotrix
