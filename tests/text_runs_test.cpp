#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/sim_rig.h"
#include "terminal/line_assembly.h"
#include "tests/test_files.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

using testfiles::ReadFile;

// The end of a run as the byte-by-byte rule has it.
const char* RunEndByBytes(const char* p, const char* end) {
    while (p < end && static_cast<unsigned char>(*p) >= 32) ++p;
    return p;
}

// Every byte value at every place of a run, from every start: the word at
// a time scan stops where the byte scan does.
TEST(TextRuns, EndWhereTheFirstControlByteIs) {
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 20; ++at) {
            Bytes text(24, 'x');
            text[at] = static_cast<char>(value);
            if (at + 3 < text.size()) text[at + 3] = '\r';  // a second stop behind the first
            for (std::size_t from = 0; from <= text.size(); ++from) {
                const char* b = text.data();
                const char* e = b + text.size();
                ASSERT_EQ(TextRunEnd(b + from, e) - b, RunEndByBytes(b + from, e) - b)
                    << "byte " << value << " at " << at << " from " << from;
            }
        }
    }
}

constexpr char kClear[] = "<clear>";  // a step of its own: the CLEAR button

struct Outcome {
    std::vector<Bytes> view;
    Bytes partial;
    int count = 0;
    Bytes status;
    std::size_t beeps = 0;
    Bytes log;
};

// The stream into a program with the log on, each step cut into chunks of
// `size` bytes (0: each step whole). A chunk that ends with a line begun in
// an empty view counts that line, so the view starts with one line and the
// count at 0: the count then follows the lines alone, however they are cut.
Outcome Feed(const std::vector<Bytes>& steps, std::size_t size) {
    SimRig rig({"1"});
    rig.Start();
    const std::string log = ::testing::TempDir() + "pilotrix_runs_" + std::to_string(::getpid()) + ".log";
    EXPECT_TRUE(rig.st().LogFile.Rewrite(log));
    rig.st().Logging = true;
    rig.Receive("\r\n");
    rig.st().RxLineCount = 0;
    for (const Bytes& step : steps) {
        if (step == kClear) {
            rig.form->ClrInMemoClick();
            continue;
        }
        const std::size_t n = size == 0 ? step.size() : size;
        for (std::size_t at = 0; at < step.size(); at += n) rig.Receive(BytesView(step).substr(at, n));
    }
    Outcome o{rig.view.rx.lines, Bytes(rig.st().PartialLine.view()), rig.st().RxLineCount, rig.view.Status(1),
              rig.desktop.beeps.size(), {}};
    rig.form->CloseLogFileClick();
    o.log = ReadFile(log);
    ::unlink(log.c_str());
    return o;
}

// Kit output with a control byte at each place of an 8-byte word.
Bytes EveryAlignment() {
    Bytes s;
    const char controls[] = {'\b', '\t', '\r', '\n', '\0', '\x07', '\x1b', '\x1f'};
    for (std::size_t at = 0; at < 17; ++at) {
        Bytes text = "0123456789abcdefghij\x80\xff";
        text.insert(at, 1, controls[at % sizeof controls]);
        s += text + "\r\n";
    }
    return s;
}

// Bytes drawn mostly from text, often from the bytes that are not.
Bytes Noise(std::size_t n, std::uint32_t seed) {
    const char special[] = {'\b', '\t', '\r', '\n', '\0', '\x07', '\x01', '\x7f', '\x80', '\x85', '\xff', ' '};
    Bytes s;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t r = seed >> 8;
        s += r % 4 == 0 ? special[(r >> 4) % sizeof special] : static_cast<char>('A' + (r >> 4) % 26);
    }
    return s;
}

// Lines past the view's limit of 500, which empties it; the line after
// each emptying is empty, so that the count does not depend on the cuts.
Bytes ManyLines(int n) {
    Bytes s;
    for (int i = 1; i <= n; ++i) s += (i > 1 && (i - 1) % 501 == 0 ? "" : "S1130000" + std::to_string(i) + "\tAA") + "\r\n";
    return s + "tail";
}

struct RunCase {
    const char* name;
    std::vector<Bytes> steps;
};

void PrintTo(const RunCase& c, std::ostream* o) { *o << c.name; }

class TextRunStreams : public ::testing::TestWithParam<RunCase> {};

// Runs taken whole give the view, the line, the count, the bells and the
// log that the stream gives a byte at a time, however it is cut.
TEST_P(TextRunStreams, AsByteByByte) {
    const RunCase& c = GetParam();
    const Outcome bytewise = Feed(c.steps, 1);
    for (std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{9},
                             std::size_t{64}}) {
        const Outcome o = Feed(c.steps, size);
        EXPECT_EQ(o.view, bytewise.view) << "chunks of " << size;
        EXPECT_EQ(o.partial, bytewise.partial) << "chunks of " << size;
        EXPECT_EQ(o.count, bytewise.count) << "chunks of " << size;
        EXPECT_EQ(o.status, bytewise.status) << "chunks of " << size;
        EXPECT_EQ(o.beeps, bytewise.beeps) << "chunks of " << size;
        EXPECT_EQ(o.log, bytewise.log) << "chunks of " << size;
    }
}

// NULs inside a literal: its length from the array, not counted by hand.
constexpr char kNulAndControls[] = "abcdefgh\0ijklmnop\0\0\x1b[1mqrstuvw\x0c\x0b\x1a\r\n\0\0\0\0\0\0\0\0\0x";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TextRunStreams, ::testing::Values(
    RunCase{"backspaces", {"abcdefghijkl\b\b\bxyz\r\nq\b\b\bw\r\n\b\b"}},
    RunCase{"backspace_into_tab", {"abc\t\b\b\bdefghijklmnop\r\n\t\t\bx\n"}},
    RunCase{"tabs", {"a\tbcdefghi\tjklmnopqrst\tu\r\n\t\t12345678\tx\r"}},
    RunCase{"line_ends", {"abcdefghij\r\nklmnopqrst\n\ruvwxyz0123\r\r\n\n\r\rabcdefghijk\r"}},
    RunCase{"high_bytes", {"\x80\x81\xfe\xff\x85\xa0\x7f\x80\x80\x80\x80\x80\x80\x80\x80\xff\r\n\xff\b\x80"}},
    RunCase{"nul_and_controls", {Bytes(kNulAndControls, sizeof kNulAndControls - 1)}},
    RunCase{"bells", {"abcdefg\x07hijklmnop\x07\x07qr\r\n"}},
    RunCase{"every_alignment", {EveryAlignment()}},
    RunCase{"clear_between_chunks", {"first line of text\r\nhalf a li", kClear, "ne more\r\nand\bx", kClear, "\r\n"}},
    RunCase{"past_the_line_limit", {ManyLines(1203)}},
    RunCase{"noise", {Noise(5000, 7), Noise(3000, 11)}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
