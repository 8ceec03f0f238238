#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/text_file.h"
#include "tests/test_files.h"

using pilotrix::IoError;
using pilotrix::TextFile;

namespace {

// A disk that refuses every write keeps what it could not take buffered up
// to a bound, and reports each refusal, instead of growing without end.
TEST(TextFile, RefusingDiskKeepsABoundedBuffer) {
    TextFile f;
    const std::string path = ::testing::TempDir() + "pilotrix_full_" + std::to_string(::getpid());
    ASSERT_TRUE(f.Rewrite(path));
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    ::unlink(path.c_str());
    const std::string line(100, 'x');
    int refused = 0;
    for (int i = 0; i < 100000; ++i) {  // 10 MB of lines
        try {
            f.WriteLine(line);
        } catch (const IoError& e) {
            EXPECT_EQ(e.code, ENOSPC);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(f.Pending(), 5u * 1024 * 1024);
    EXPECT_THROW(f.Close(), IoError);  // the rest cannot be written either
    EXPECT_TRUE(f.IsOpen());           // so the file stays open for a later try
}

// Lines of every length land whole and in order, short ones around long
// ones that bypass the buffer.
TEST(TextFile, LongLinesBetweenShortOnesLandWholeAndInOrder) {
    TextFile f;
    const std::string path = ::testing::TempDir() + "pilotrix_long_" + std::to_string(::getpid());
    ASSERT_TRUE(f.Rewrite(path));
    std::string want;
    int n = 0;
    for (std::size_t length : {std::size_t{10}, std::size_t{65535}, std::size_t{65536}, std::size_t{3},
                               std::size_t{1} << 20, std::size_t{0}, std::size_t{5} << 20, std::size_t{7}}) {
        std::string line(length, ' ');
        for (std::size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + (i + length + n) % 26);
        ++n;
        f.WriteLine(line);
        want += line + "\r\n";
    }
    f.Close();
    EXPECT_TRUE(testfiles::ReadFile(path) == want);
    ::unlink(path.c_str());
}

// A long line the disk refuses is kept only within the bound; what is
// dropped is counted.
TEST(TextFile, RefusedLongLineIsDroppedBeyondTheBound) {
    TextFile f;
    const std::string path = ::testing::TempDir() + "pilotrix_full_long_" + std::to_string(::getpid());
    ASSERT_TRUE(f.Rewrite(path));
    f.WriteLine("short");
    ASSERT_TRUE(testfiles::MakeDiskFull(path));
    ::unlink(path.c_str());
    try {
        f.WriteLine(std::string(6u << 20, 'x'));
        ADD_FAILURE() << "a full disk took the line";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code, ENOSPC);
    }
    EXPECT_LT(f.Pending(), 5u * 1024 * 1024);
    EXPECT_EQ(f.Dropped(), (6u << 20) + 2);
    try {
        f.WriteLine(std::string(100000, 'y'));  // fits the bound: kept for a later try
        ADD_FAILURE() << "a full disk took the line";
    } catch (const IoError&) {
    }
    EXPECT_EQ(f.Dropped(), (6u << 20) + 2);
    EXPECT_EQ(f.Pending(), std::size_t{7 + 100002});
    EXPECT_THROW(f.Close(), IoError);
}

// A line written ahead while it comes: whatever happened to it meanwhile,
// the file holds exactly the lines given to WriteLine. What went ahead reads
// back as the line's start, so the line may be given from there on only
// (the Tail steps: all but the first n bytes, or all but what went ahead).
struct AheadStep {
    enum Kind { Grow, Shrink, Ahead, Commit, ShortLine, AheadTail, CommitTail } kind;
    std::size_t n = 0;  // bytes to grow by, or to shrink to; the Tail steps: bytes left out at most
};
struct AheadCase {
    const char* name;
    std::vector<AheadStep> steps;
};
void PrintTo(const AheadCase& c, std::ostream* o) { *o << c.name; }

class WriteAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(WriteAhead, FileHoldsTheLinesAsCommitted) {
    TextFile f;
    const std::string path =
        ::testing::TempDir() + "pilotrix_ahead_" + GetParam().name + "_" + std::to_string(::getpid());
    ASSERT_TRUE(f.Rewrite(path));
    std::string line, want;
    std::size_t unchanged = 0;  // since the last Ahead step
    int fill = 0;
    for (const AheadStep& s : GetParam().steps) {
        switch (s.kind) {
            case AheadStep::Grow:
                for (std::size_t i = 0; i < s.n; ++i) line += static_cast<char>('a' + (line.size() * 7 + fill) % 26);
                ++fill;
                break;
            case AheadStep::Shrink:
                line.resize(std::min(line.size(), s.n));
                unchanged = std::min(unchanged, line.size());
                break;
            case AheadStep::Ahead:
            case AheadStep::AheadTail: {
                f.KeepAhead(unchanged);
                const std::size_t from = s.kind == AheadStep::Ahead ? 0 : std::min({s.n, f.Ahead(), line.size()});
                f.WriteAhead(std::string_view(line).substr(from), from);
                unchanged = line.size();
                std::string start(f.HeldAhead(), '\0');
                ASSERT_TRUE(f.ReadAhead(0, start.data(), start.size()));
                ASSERT_EQ(line.compare(0, start.size(), start), 0) << "read back " << start.size();
                EXPECT_FALSE(f.ReadAhead(0, start.data(), f.HeldAhead() + 1));  // not beyond
                break;
            }
            case AheadStep::CommitTail: {
                f.KeepAhead(unchanged);
                const std::size_t from = std::min({s.n, f.Ahead(), line.size()});
                f.WriteLine(std::string_view(line).substr(from), from);
                want += line + "\r\n";
                line.clear();
                unchanged = 0;
                break;
            }
            case AheadStep::Commit:
                f.KeepAhead(unchanged);
                f.WriteLine(line);
                want += line + "\r\n";
                line.clear();
                unchanged = 0;
                break;
            case AheadStep::ShortLine:
                f.WriteLine("short");
                want += "short\r\n";
                break;
        }
    }
    f.Close();
    const std::string got = testfiles::ReadFile(path);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    ::unlink(path.c_str());
}

constexpr std::size_t MB = 1u << 20;
using A = AheadStep;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, WriteAhead, ::testing::Values(
    AheadCase{"grows_then_commits", {{A::ShortLine}, {A::Grow, 3 * MB}, {A::Ahead}, {A::Grow, 2 * MB + 5}, {A::Ahead},
                                     {A::Grow, 10}, {A::Commit}, {A::ShortLine}}},
    AheadCase{"shrinks_below_what_went_ahead", {{A::Grow, 3 * MB}, {A::Ahead}, {A::Shrink, MB}, {A::Grow, 2 * MB},
                                                {A::Ahead}, {A::Commit}}},
    AheadCase{"shrinks_and_commits_shorter", {{A::ShortLine}, {A::Grow, 3 * MB}, {A::Ahead}, {A::Shrink, 100},
                                              {A::Commit}, {A::ShortLine}}},
    AheadCase{"replaced_by_an_empty_line", {{A::Grow, 2 * MB}, {A::Ahead}, {A::Shrink, 0}, {A::Commit}}},
    AheadCase{"closed_before_its_end", {{A::ShortLine}, {A::Grow, 3 * MB}, {A::Ahead}, {A::Grow, MB}}},
    AheadCase{"too_little_to_go_ahead", {{A::Grow, 1000}, {A::Ahead}, {A::Grow, 1000}, {A::Commit}}},
    AheadCase{"two_long_lines", {{A::Grow, 2 * MB}, {A::Ahead}, {A::Commit}, {A::Grow, 4 * MB}, {A::Ahead},
                                 {A::Shrink, 3 * MB}, {A::Commit}, {A::ShortLine}}},
    AheadCase{"given_from_what_went_ahead", {{A::ShortLine}, {A::Grow, 3 * MB}, {A::Ahead}, {A::Grow, 2 * MB},
                                             {A::AheadTail, 2 * MB}, {A::Grow, 7}, {A::CommitTail, 5 * MB},
                                             {A::ShortLine}}},
    AheadCase{"tail_after_a_shrink_into_the_start", {{A::Grow, 5 * MB}, {A::Ahead}, {A::Shrink, 2 * MB},
                                                     {A::Grow, 3 * MB}, {A::AheadTail, 2 * MB},
                                                     {A::Shrink, MB + 3}, {A::Grow, 10}, {A::CommitTail, MB},
                                                     {A::ShortLine}}},
    AheadCase{"tail_then_closed_before_its_end", {{A::ShortLine}, {A::Grow, 3 * MB}, {A::Ahead},
                                                  {A::Grow, 2 * MB}, {A::AheadTail, 3 * MB}}}),
    [](const auto& i) { return std::string(i.param.name); });
// clang-format on

// Every line of a file comes back, whatever bound the reader is given: the
// bound's arithmetic once wrapped for a bound near SIZE_MAX and returned
// every line after the first empty.
TEST(TextFile, ReadsEveryLineUnderAnyBound) {
    const std::string path = ::testing::TempDir() + "pilotrix_read_" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "a\r\nb\nc\r\r\nd\x1a"
                                             "e\r\n";
    const std::vector<std::string> want{"a", "b", "c", "", "d"};
    for (const std::size_t bound : {std::size_t{1} << 20, SIZE_MAX - 1}) {
        TextFile f;
        ASSERT_TRUE(f.Reset(path));
        std::vector<std::string> got{f.ReadLine(bound)};
        while (!f.Eof() && got.size() <= want.size()) got.push_back(f.ReadLine(bound));
        f.Close();
        EXPECT_EQ(got, want) << "bound " << bound;
    }
    ::unlink(path.c_str());
}

TEST(TextFile, ClosingAFileThatIsNotOpenIsAnError) {
    TextFile f;
    EXPECT_THROW(f.Close(), IoError);
    EXPECT_THROW(f.WriteLine("x"), IoError);
}

}  // namespace
