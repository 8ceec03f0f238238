#include <gtest/gtest.h>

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
    ASSERT_EQ(f.Rewrite(path), 0);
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

TEST(TextFile, ClosingAFileThatIsNotOpenIsAnError) {
    TextFile f;
    EXPECT_THROW(f.Close(), IoError);
    EXPECT_THROW(f.WriteLine("x"), IoError);
}

}  // namespace
