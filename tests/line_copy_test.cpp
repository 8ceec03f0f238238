#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"
#include "tests/file_permissions.h"
#include "tests/held_line.h"
#include "tests/test_files.h"

// Line assembly keeps its own copy of the line being assembled and never
// reads the receive view back: after every chunk of a hostile stream the
// copy, the view's last line and a plain byte-by-byte reading of the stream
// must agree, and the log and the capture must hold the lines that reading
// completed. Where a file holds a long line's start, the copy keeps only a
// bounded tail, and the start read back from the file completes it.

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

// The files that need the whole line; without any the head may go.
enum Files { kNone = 0, kLog = 1, kCapture = 2, kBoth = 3 };

struct CopyCase {
    const char* name;
    std::vector<Step> (*make)();
    Files files;
    bool writeOnlyLog = false;  // a log file we may write but not read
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

// A line many times the view's bound, so that the files hold its start:
// backspaces far back into that start (and all of it), TABs right after,
// a clear while it comes, a CR LF split across chunks, text past the end.
std::vector<Step> EndlessLines() {
    std::mt19937 rng(2027);
    std::vector<Step> steps;
    auto longLine = [&](std::size_t n) {
        for (std::size_t at = 0; at < n;) {
            const std::size_t piece = std::min<std::size_t>(n - at, 1 + rng() % (3 * kBound / 2));
            steps.push_back({Text(piece, rng)});
            at += piece;
        }
    };
    steps.push_back({"before\r"});
    longLine(6 * kBound + 5);
    steps.push_back({Bytes(3 * kBound + 3, '\b') + "\tx"});  // far back into the start
    longLine(kBound);
    steps.push_back({"\b\b\b\t\t"});
    longLine(3 * kBound);
    steps.push_back({"\r"});
    steps.push_back({"\nnext\r"});
    longLine(5 * kBound);
    steps.push_back({Bytes(6 * kBound, '\b')});  // all of it, and more
    steps.push_back({"again\t|"});
    longLine(4 * kBound + 1);
    steps.push_back({"tail", true});  // cleared while the line came
    longLine(5 * kBound);
    steps.push_back({Bytes(kBound / 3, '\b') + "\r"});
    steps.push_back({"\nlast\r\n"});
    return steps;
}

class LineCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(LineCopy, CopyViewAndLogAgreeAfterEveryChunk) {
    const CopyCase& c = GetParam();
    SimRig rig({"1"});
    rig.Start();
    const std::string log =
        ::testing::TempDir() + "pilotrix_copy_" + c.name + "_" + std::to_string(::getpid()) + ".log";
    const std::string capture = log + ".capture";
    std::optional<PermissionsApply> asUser;
    if (c.writeOnlyLog) {
        asUser.emplace();
        if (!asUser->Apply()) GTEST_SKIP() << "running as root: permissions do not stop reading";
        std::remove(log.c_str());
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0200);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    if (c.files & kLog) {
        ASSERT_TRUE(rig.st().LogFile.Rewrite(log));
        rig.st().Logging = true;
    }
    if (c.files & kCapture) {  // a capture begun by hand, shown in the view
        ASSERT_TRUE(rig.st().UploadFile.Rewrite(capture));
        rig.st().Uploading = true;
        rig.st().TerminalOutput = true;
    }
    const TextFile& holder = c.files & kLog ? rig.st().LogFile : rig.st().UploadFile;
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
        if (c.files != kNone) {
            ASSERT_EQ(copy.Length(), reading.line.size()) << "chunk " << i;
            ASSERT_TRUE(testfiles::HeldLine(copy, holder) == reading.line)
                << "chunk " << i << ": " << copy.size() << " bytes held from " << copy.Base();
            if (c.writeOnlyLog) {
                // Nothing can be read back: the whole line stays in memory.
                ASSERT_EQ(copy.Base(), 0u) << "chunk " << i;
            } else {
                // A bounded tail: twice the view's bound, and a chunk.
                ASSERT_LE(copy.size(), 2 * kBound + steps[i].chunk.size()) << "chunk " << i;
            }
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
    if (c.files == kNone) return;
    Bytes expected;
    for (const Bytes& l : reading.completed) expected += l + "\r\n";
    if (c.files & kLog) {
        rig.form->CloseLogFileClick();
        if (c.writeOnlyLog) {
            ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
        }
        const Bytes logged = testfiles::ReadFile(log);
        EXPECT_EQ(logged.size(), expected.size());
        EXPECT_TRUE(logged == expected);
    }
    if (c.files & kCapture) {
        rig.st().Uploading = false;
        rig.st().UploadFile.Close();
        const Bytes captured = testfiles::ReadFile(capture);
        EXPECT_EQ(captured.size(), expected.size());
        EXPECT_TRUE(captured == expected);
        Bytes completed;
        for (const Bytes& l : reading.completed) completed += l;
        EXPECT_EQ(rig.st().UploadBytes, static_cast<std::int64_t>(completed.size()));
    }
    std::remove(log.c_str());
    std::remove(capture.c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LineCopy, ::testing::Values(
    CopyCase{"random_noise_logged", RandomNoise, kLog},
    CopyCase{"random_noise", RandomNoise, kNone},
    CopyCase{"backspace_storms_logged", BackspaceStorms, kLog},
    CopyCase{"long_lines_logged", LongLines, kLog},
    CopyCase{"long_lines", LongLines, kNone},
    CopyCase{"long_lines_captured", LongLines, kCapture},
    CopyCase{"endless_lines_logged", EndlessLines, kLog},
    CopyCase{"endless_lines_captured", EndlessLines, kCapture},
    CopyCase{"endless_lines_logged_and_captured", EndlessLines, kBoth},
    CopyCase{"endless_lines_write_only_log", EndlessLines, kLog, true},
    CopyCase{"long_lines_write_only_log", LongLines, kLog, true},
    CopyCase{"endless_lines_write_only_log_and_captured", EndlessLines, kBoth, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
