// The program file of a download is opened once: the command-line job's
// check, the ELF test, the size, the line count and the lines all come
// from one descriptor. The opens are counted by the kernel (inotify), so
// an open anywhere in the program counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdlib.h>

#include "download/program_file.h"
#include "tests/download_support.h"
#include "tests/elf_samples.h"

using namespace download_tests;

namespace {

// Every open of one file, by anyone, from now on. The kernel merges an
// event into the one just before it when they are alike, so the watch also
// takes reads and closes: an open then comes after something else.
class OpenCount {
public:
    explicit OpenCount(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) wd_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE);
    }
    ~OpenCount() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;
    bool Watching() const { return wd_ >= 0; }
    int Opens() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->wd == wd_ && (e->mask & IN_OPEN)) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return opens_;
    }

private:
    int fd_;
    int wd_ = -1;
    int opens_ = 0;
};

struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/pilotrix-once-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The 16-bit kit on COM1, the file last on the command line.
struct JobRig : SimRig {
    JobRig(std::vector<Bytes> params, const Bytes& file) : SimRig(With(std::move(params), file)) {
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(kit::Family::Bits16));
        Start();
    }
    static std::vector<Bytes> With(std::vector<Bytes> p, const Bytes& file) {
        p.push_back(file);
        return p;
    }
    std::unique_ptr<SimKit> kit;
};

int Count(const std::vector<Bytes>& v, const Bytes& x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }

struct OnceCase {
    const char* name;
    std::vector<Bytes> params;
    bool elf;
    int downloads;  // each one opens the file once
};

class OpenedOnce : public ::testing::TestWithParam<OnceCase> {};

TEST_P(OpenedOnce, ByACommandLineJob) {
    const OnceCase& c = GetParam();
    Dir dir;
    std::string file;
    if (c.elf) {
        file = elfsamples::Make(dir.path, "linked");
        if (file.empty()) GTEST_SKIP() << "no toolchain for the ELF sample";
    } else {
        file = dir.path + "/prog.mhx";
        std::ofstream(file, std::ios::binary) << Join(ThreeRecords());
    }
    OpenCount count(file);
    ASSERT_TRUE(count.Watching());
    JobRig rig(c.params, file);
    rig.loop.advanceBy(60000);
    ASSERT_TRUE(rig.view.closed) << rig.view.Status(0);
    EXPECT_EQ(rig.form->ExitStatus(), exit_status::kOk) << rig.view.Status(0);
    EXPECT_EQ(Count(rig.view.PanelHistory(0), "Download completed."), c.downloads);
    EXPECT_EQ(count.Opens(), c.downloads);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, OpenedOnce, ::testing::Values(
    OnceCase{"records", {"1", "-C"}, false, 1},
    OnceCase{"records_then_go", {"1", "-R", "-C"}, false, 1},
    OnceCase{"records_both_flash_phases", {"1", "-F", "-C"}, false, 2},
    OnceCase{"elf", {"1", "-C"}, true, 1},
    OnceCase{"elf_both_flash_phases", {"1", "-F", "-C"}, true, 2}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// Load and Reload from the window: one open each.
TEST(OpenedOnceInTheWindow, LoadAndReload) {
    Dir dir;
    const std::string file = dir.path + "/prog.mhx";
    std::ofstream(file, std::ios::binary) << Join(ThreeRecords());
    OpenCount count(file);
    ASSERT_TRUE(count.Watching());
    DownloadRig rig;
    rig.Load(file);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(count.Opens(), 1);
    rig.form->Guard([&] { rig.form->FileReloadClick(); });
    rig.loop.advanceBy(3000);
    EXPECT_EQ(Count(rig.view.PanelHistory(0), "Download completed."), 2);
    EXPECT_EQ(count.Opens(), 2);
}

// A file put in the program file's place after the download opened it (an
// editor's save by rename, while the kit settles) is not mixed into what
// the kit gets: it gets the file that was opened, whole.
TEST(OpenedOnceInTheWindow, AFilePutInItsPlaceIsNotRead) {
    Dir dir;
    const std::string file = dir.path + "/prog.mhx";
    const std::vector<Bytes> first = ThreeRecords();
    std::ofstream(file, std::ios::binary) << Join(first);
    const std::string other = dir.path + "/other.mhx";
    const Bytes otherLine = SRec(1, 0x1234, {9, 9, 9});
    std::ofstream(other, std::ios::binary) << Join({otherLine, otherLine, otherLine, otherLine});
    DownloadRig rig;
    rig.loop.after(20, [&] { ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0); });
    rig.Load(file);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
    for (const Bytes& line : first) EXPECT_EQ(Count(rig.kit->fed, line), 1) << line;
    EXPECT_EQ(Count(rig.kit->fed, otherLine), 0);
}

// The object itself: what it says of files that are none, and a line count
// beside the reading, from the same descriptor.
TEST(ProgramFileObject, MeasureIsElfAndCountFromOneOpen) {
    Dir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
        bool measured;
        Bytes why;  // the refusal's line
        int lines;
    } cases[] = {
        {"three_lines", [&] { return dir.path + "/a.mhx"; }, true, "", 3},
        {"missing", [&] { return dir.path + "/none.mhx"; }, false, "No such file or directory", 0},
        {"folder", [&] { return dir.path; }, false, "Is a directory", 0},
        {"fifo",
         [&] {
             const std::string p = dir.path + "/fifo.mhx";
             ::mkfifo(p.c_str(), 0600);
             return p;
         },
         false, "not a regular file", 0},
    };
    std::ofstream(dir.path + "/a.mhx", std::ios::binary) << "S0030000FC\r\nS1040000AA51\nS9030000FC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFile f;
        f.Open(c.make());
        std::int64_t size = -1;
        const IoResult r = f.Measure(size);
        EXPECT_EQ(static_cast<bool>(r), c.measured);
        EXPECT_EQ(r.text, c.why);
        EXPECT_FALSE(f.IsElf());
        if (!c.measured) continue;
        EXPECT_EQ(size, 35);
        // Reading and counting share the descriptor without disturbing
        // each other.
        TextFile lines;
        ASSERT_TRUE(static_cast<bool>(f.ReadInto(lines)));
        EXPECT_EQ(lines.ReadLine(100), "S0030000FC");
        EXPECT_EQ(f.CountLines(100), c.lines);
        EXPECT_EQ(lines.ReadLine(100), "S1040000AA51");
        EXPECT_EQ(f.CountLines(5), 0);  // a line longer than allowed
        EXPECT_EQ(lines.ReadLine(100), "S9030000FC");
        EXPECT_TRUE(lines.Eof());
        lines.Close();
        EXPECT_TRUE(f.IsOpen());  // closing the lines leaves the descriptor
    }
}

}  // namespace
