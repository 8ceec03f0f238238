#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"
#include "tests/test_files.h"

// Line assembly keeps its own copy of the line being assembled and never
// reads the receive view back: after every chunk of a hostile stream the
// copy, the view's last line and a plain byte-by-byte reading of the stream
// must agree, and the log must hold the lines that reading completed.

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

constexpr char kMarker = '\x85';
constexpr std::size_t kBound = LineAssembly::kViewLine;

// The terminal's rules, one byte at a time, without any of assembly's
// shortcuts (runs, tail writes, trimming).
struct Reading {
    Bytes line;
    std::size_t longest = 0;  // since the line began
    char lineEnd = 0;
    std::vector<Bytes> completed;

    void Take(BytesView chunk) {
        for (char c : chunk) {
            const auto b = static_cast<unsigned char>(c);
            if (b != 10 && b != 13) lineEnd = 0;
            if (b >= 32) {
                line += c;
            } else if (b == 8) {
                if (!line.empty()) line.pop_back();
            } else if (b == 9) {
                line.append(8 - line.size() % 8, ' ');
            } else if (b == 10 || b == 13) {
                const bool pair = lineEnd != 0 && lineEnd != c;
                lineEnd = pair ? 0 : c;
                if (!pair) {
                    completed.push_back(line);
                    line.clear();
                    longest = 0;
                }
            }
            longest = std::max(longest, line.size());
        }
    }
    // The view was cleared by hand: the next text begins a line of its own.
    void Cleared() {
        line.clear();
        longest = 0;
    }
};

struct Step {
    Bytes chunk;
    bool clearFirst = false;  // ClrInMemoClick before the chunk
};

struct CopyCase {
    const char* name;
    std::vector<Step> (*make)();
    bool logging;  // the log needs the whole line; without it the head may go
};
void PrintTo(const CopyCase& c, std::ostream* o) { *o << c.name; }

Bytes Text(std::size_t n, std::mt19937& rng) {
    Bytes s(n, ' ');
    for (char& c : s) c = static_cast<char>('!' + rng() % 94);
    return s;
}

// Random bytes of every value, line ends, backspaces and TABs weighted up,
// in chunks from one byte to a few hundred, a CR LF pair often split.
std::vector<Step> RandomNoise() {
    std::mt19937 rng(20261231);
    static const char kHostile[] = {'\r', '\n', '\b', '\t', '\a', '\0', '\x1b', '\x7f', '\x85', '\xff'};
    std::vector<Step> steps;
    for (int i = 0; i < 3000; ++i) {
        Bytes chunk(1 + rng() % 300, ' ');
        for (char& c : chunk) c = rng() % 3 == 0 ? kHostile[rng() % sizeof kHostile] : static_cast<char>(rng() % 256);
        if (rng() % 5 == 0) chunk += '\r';
        steps.push_back({chunk, rng() % 97 == 0});
        if (chunk.back() == '\r' && rng() % 2 == 0) steps.push_back({"\n"});
    }
    return steps;
}

// Backspace storms longer than the line, and lines that come back out of
// nothing; more than the view's 500 lines, so the view empties itself.
std::vector<Step> BackspaceStorms() {
    std::mt19937 rng(7);
    std::vector<Step> steps;
    for (int i = 0; i < 1500; ++i) {
        steps.push_back({Text(1 + rng() % 40, rng)});
        steps.push_back({Bytes(rng() % 60, '\b')});
        if (rng() % 3 == 0) steps.push_back({"\t\b\tx\b"});
        if (rng() % 4 == 0) steps.push_back({rng() % 2 ? "\n\r" : "\r"});
    }
    return steps;
}

// A line past the view's bound in pieces of random size, backspaces into
// the part the view no longer shows and within its tail, TABs, a clear in
// the middle, and an end split across chunks.
std::vector<Step> LongLines() {
    std::mt19937 rng(99);
    std::vector<Step> steps;
    auto longLine = [&](std::size_t n) {
        for (std::size_t at = 0; at < n;) {
            const std::size_t piece = std::min<std::size_t>(n - at, 1 + rng() % (512 * 1024));
            steps.push_back({Text(piece, rng)});
            at += piece;
        }
    };
    longLine(kBound + kBound / 2);
    steps.push_back({Bytes(1000, '\b')});
    steps.push_back({"\t\t\a\x01"});
    steps.push_back({Bytes(kBound, '\b')});  // back into the hidden head
    longLine(kBound / 4);
    steps.push_back({"\r"});
    steps.push_back({"\nshort\n"});
    longLine(2 * kBound + 7);
    steps.push_back({"tail", true});  // cleared while a long line was coming
    longLine(kBound + 3);
    steps.push_back({Bytes(kBound + 10, '\b')});  // all of it, and more
    steps.push_back({"again\t"});
    longLine(kBound / 2 + 1);
    steps.push_back({"\n\r"});
    return steps;
}

class LineCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(LineCopy, CopyViewAndLogAgreeAfterEveryChunk) {
    const CopyCase& c = GetParam();
    SimRig rig({"1"});
    rig.Start();
    const std::string log =
        ::testing::TempDir() + "pilotrix_copy_" + c.name + "_" + std::to_string(::getpid()) + ".log";
    if (c.logging) {
        ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
        rig.st().Logging = true;
    }
    Reading reading;
    const std::vector<Step> steps = c.make();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].clearFirst) {
            rig.form->ClrInMemoClick();
            reading.Cleared();
        }
        rig.Receive(steps[i].chunk);
        reading.Take(steps[i].chunk);

        const LineBuffer& copy = rig.st().PartialLine;
        if (c.logging) {
            ASSERT_TRUE(copy == reading.line)
                << "chunk " << i << ": " << copy.size() << " bytes against " << reading.line.size();
        } else {
            // Only a head in whole TAB stops may have gone, once the line
            // was longer than the view shows.
            ASSERT_LE(copy.size(), reading.line.size()) << "chunk " << i;
            const std::size_t gone = reading.line.size() - copy.size();
            ASSERT_TRUE(BytesView(reading.line).substr(gone) == copy.view()) << "chunk " << i;
            ASSERT_EQ(gone % 8, 0u) << "chunk " << i;
            if (reading.longest <= kBound) {
                ASSERT_EQ(gone, 0u) << "chunk " << i;
            }
        }

        const std::vector<Bytes>& lines = rig.view.rx.lines;
        if (copy.empty()) {
            // An empty line: the view empty (its line limit), its last line
            // empty, or the placeholder after a clear.
            ASSERT_TRUE(lines.empty() || lines.back().empty() || lines.back() == " ")
                << "chunk " << i << ": the view's last line holds " << (lines.empty() ? 0 : lines.back().size())
                << " bytes";
            continue;
        }
        ASSERT_FALSE(lines.empty()) << "chunk " << i;
        const Bytes& last = lines.back();
        ASSERT_FALSE(last.empty()) << "chunk " << i;
        ASSERT_EQ(last.back(), kMarker) << "chunk " << i;
        const BytesView shown = BytesView(last).substr(0, last.size() - 1);
        ASSERT_LE(shown.size(), kBound) << "chunk " << i;
        if (reading.longest <= kBound) {
            ASSERT_TRUE(shown == copy.view())
                << "chunk " << i << ": " << shown.size() << " bytes shown of " << copy.size();
        } else {
            // Past the bound the view shows the line's tail.
            ASSERT_LE(shown.size(), copy.size()) << "chunk " << i;
            ASSERT_TRUE(copy.view().substr(copy.size() - shown.size()) == shown) << "chunk " << i;
        }
    }
    if (!c.logging) return;
    rig.form->CloseLogFileClick();
    Bytes expected;
    for (const Bytes& l : reading.completed) expected += l + "\r\n";
    const Bytes logged = testfiles::ReadFile(log);
    EXPECT_EQ(logged.size(), expected.size());
    EXPECT_TRUE(logged == expected);
    std::remove(log.c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LineCopy, ::testing::Values(
    CopyCase{"random_noise_logged", RandomNoise, true},
    CopyCase{"random_noise", RandomNoise, false},
    CopyCase{"backspace_storms_logged", BackspaceStorms, true},
    CopyCase{"long_lines_logged", LongLines, true},
    CopyCase{"long_lines", LongLines, false}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
