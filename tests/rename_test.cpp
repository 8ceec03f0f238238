/*
 * Moves small files and then reads both paths, to check that RenameNoReplace refuses a target that
 * exists and that a refused move leaves the source as it was. Fresh supplies the paths, and each
 * test writes its source, makes the call and compares contents. A move that works, followed by one
 * onto the target it made, is tried in one folder and again between two file systems.
 */
#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "upload/rename.h"

using pilotrix::RenameNoReplace;

namespace {

using testfiles::Exists;
using testfiles::ReadFile;

// The process id keeps test runs side by side apart. The unlink clears what an earlier run with
// the same id left, and usually finds nothing.
std::string Fresh(const std::string& base, const char* name) {
    std::string p = base + "/pilotrix_rn_" + std::to_string(::getpid()) + "_" + name;
    ::unlink(p.c_str());
    return p;
}

TEST(RenameNoReplace, MovesAndRefusesAnExistingTarget) {
    std::string dir = ::testing::TempDir();
    std::string from = Fresh(dir, "from"), to = Fresh(dir, "to");
    std::ofstream(from) << "capture";
    EXPECT_TRUE(RenameNoReplace(from, to));
    EXPECT_EQ(ReadFile(to), "capture");
    EXPECT_FALSE(Exists(from));
    std::ofstream(from) << "second";
    // The first move took the source away, so it was written anew with other text; the two reads
    // below can then tell which file is which.
    EXPECT_EQ(RenameNoReplace(from, to).error, EEXIST);
    EXPECT_EQ(ReadFile(to), "capture");
    EXPECT_EQ(ReadFile(from), "second");
    ::unlink(from.c_str());
    ::unlink(to.c_str());
}

// Across file systems: a copy into a new file, the original removed only
// after it; an existing target stays untouched and so does the original.
TEST(RenameNoReplace, AcrossFileSystems) {
    struct statfs a, b;
    std::string dir = ::testing::TempDir();
    // This compares types of file system, not mounts: a temporary folder on tmpfs is skipped too,
    // since /dev/shm is usually tmpfs as well.
    if (::statfs(dir.c_str(), &a) != 0 || ::statfs("/dev/shm", &b) != 0 || a.f_type == b.f_type)
        GTEST_SKIP() << "no second file system here";
    std::string from = Fresh(dir, "xfrom"), to = Fresh("/dev/shm", "xto");
    std::string data(300000, 'S');
    std::ofstream(from) << data;
    EXPECT_TRUE(RenameNoReplace(from, to));
    EXPECT_EQ(ReadFile(to), data);
    EXPECT_FALSE(Exists(from));
    std::ofstream(from) << "new";
    // rename(2) between file systems fails with EXDEV, yet the caller must see EEXIST here.
    EXPECT_EQ(RenameNoReplace(from, to).error, EEXIST);
    EXPECT_EQ(ReadFile(to), data);
    EXPECT_EQ(ReadFile(from), "new");
    ::unlink(from.c_str());
    ::unlink(to.c_str());
}

TEST(RenameNoReplace, MissingFolderLeavesTheOriginal) {
    std::string dir = ::testing::TempDir();
    std::string from = Fresh(dir, "keep");
    std::ofstream(from) << "data";
    EXPECT_FALSE(RenameNoReplace(from, dir + "/no/such/folder/x"));
    EXPECT_EQ(ReadFile(from), "data");
    ::unlink(from.c_str());
}

}  // namespace
