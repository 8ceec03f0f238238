// A record file is checked whole before the kit hears of the download, and
// the kit gets only lines that were checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"
#include "tests/test_files.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;

namespace {

const Bytes ESC = "\x1b";

std::string WriteProgram(const std::string& name, const Bytes& content) {
    const std::string p = ::testing::TempDir() + "pilotrix_checked_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
}

std::string Example(const char* name) { return std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name; }

// A header, `n` data records of 16 bytes (their bytes made from `seed`) and
// an end record, CR LF ended: two seeds give two builds of one size.
Bytes Build(int n, int seed) {
    Bytes s = kit::formatSRecord(0, 0, std::vector<std::uint8_t>{'b', 'u', 'i', 'l', 'd'}) + "\r\n";
    for (int i = 0; i < n; ++i) {
        std::vector<std::uint8_t> data(16);
        for (int k = 0; k < 16; ++k) data[k] = static_cast<std::uint8_t>(i * 7 + k + seed * 101);
        s += kit::formatSRecord(2, 0xFF0000 + static_cast<std::uint32_t>(16 * (i % 2048)), data) + "\r\n";
    }
    return s + kit::formatSRecord(8, 0xFF0000, {}) + "\r\n";
}

bool Has(const std::vector<Bytes>& v, const Bytes& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The program started with `params` and `file` last (none: no job), a kit
// of `family` on COM1.
struct JobRun : SimRig {
    JobRun(std::vector<Bytes> params, const std::string& file, kit::Family family = kit::Family::Bits16)
        : SimRig(With(std::move(params), file)) {
        kit = std::make_unique<SimKit>(loop, port, kit::profileFor(family), kit::Faults{});
    }
    static std::vector<Bytes> With(std::vector<Bytes> p, const std::string& file) {
        if (!file.empty()) p.push_back(file);
        return p;
    }
    std::unique_ptr<SimKit> kit;
};

// The kit's record types for each kit: -SK8 loads Intel HEX.
struct Refusal {
    const char* name;
    std::vector<Bytes> params;
    kit::Family family;
    std::function<std::string()> file;
    Bytes fault;
};

const Bytes kGood = Build(3, 0);

// Where line `line` of `text` (from 1) begins.
std::size_t LineAt(const Bytes& text, int line) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find("\r\n", at) + 2;
    return at;
}

// Line `line` of `text`, without its end.
Bytes LineOf(const Bytes& text, int line) {
    const std::size_t at = LineAt(text, line);
    return text.substr(at, text.find("\r\n", at) - at);
}

// Line `line`'s checksum, plus `delta`, as two hex digits.
std::string Sum(const Bytes& text, int line, int delta) {
    const Bytes l = LineOf(text, line);
    const auto sum = static_cast<unsigned>(std::stoul(l.substr(l.size() - 2), nullptr, 16)) + delta;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum & 0xFFu);
    return hex;
}

// `text` with line 3's checksum one higher.
Bytes WrongChecksum(const Bytes& text) {
    Bytes t = text;
    const Bytes l3 = LineOf(text, 3);
    t.replace(t.find(l3) + l3.size() - 2, 2, Sum(text, 3, 1));
    return t;
}

const Refusal kRefusals[] = {
    {"wrong_checksum", {"1"}, kit::Family::Bits16, [] { return WriteProgram("sum.mhx", WrongChecksum(kGood)); },
     "line 3: checksum " + Sum(kGood, 3, 0) + ", the record says " + Sum(kGood, 3, 1)},
    // The end record cut as `head -c -6` cuts it.
    {"cut_end_record", {"1"}, kit::Family::Bits16,
     [] { return WriteProgram("cut.mhx", kGood.substr(0, kGood.size() - 6)); },
     "line 5: the length field says 4 bytes, the record has 2"},
    {"no_end_record", {"1"}, kit::Family::Bits16,
     [] { return WriteProgram("noend.mhx", kGood.substr(0, kGood.find("S8"))); },
     "line 4: the file ends without an end record"},
    {"text_after_the_end", {"1"}, kit::Family::Bits16, [] { return WriteProgram("after.mhx", kGood + "\r\nS"); },
     "line 7: text after the end record (line 5)"},
    {"line_longer_than_1_mb", {"1"}, kit::Family::Bits16,
     [] { return WriteProgram("long.mhx", LineOf(kGood, 1) + "\r\n" + Bytes((1u << 20) + 1, 'S') + "\r\n" + kGood); },
     "line 2 is longer than 1 MB, longer than any record"},
    {"intel_hex_for_the_16_bit_kit", {"1"}, kit::Family::Bits16, [] { return Example("blink8.hex"); },
     "line 1: a file of Intel HEX, but this kit loads S-records"},
    {"s_records_for_the_8_bit_kit", {"1", "-SK8"}, kit::Family::Bits8, [] { return Example("blink16.mhx"); },
     "line 1: a file of S-records, but this kit loads Intel HEX"},
};

class RefusedRecordFile : public ::testing::TestWithParam<Refusal> {};

// As a -C job: status 3, one stderr line, and the kit hears nothing.
TEST_P(RefusedRecordFile, AsAJobNothingGoesToTheKit) {
    const Refusal& c = GetParam();
    const std::string file = c.file();
    std::vector<Bytes> params = c.params;
    params.push_back("-C");
    JobRun r(params, file, c.family);
    r.Start();
    r.loop.advanceBy(10000);
    EXPECT_TRUE(r.view.closed);
    EXPECT_EQ(r.form->ExitStatus(), exit_status::kFileRead);
    EXPECT_EQ(r.desktop.errorLines, std::vector<Bytes>{"pilotrix: " + file + ": " + c.fault});
    EXPECT_TRUE(r.kit->fed.empty()) << r.kit->fed.front();
    EXPECT_EQ(r.view.Status(0), "Download not started: file refused !");
    EXPECT_TRUE(r.desktop.boxes.empty());
}

// In the window: a warning box with the same words, the panels say the
// download did not start, and not a byte goes out.
TEST_P(RefusedRecordFile, InTheWindowAWarningSaysWhy) {
    const Refusal& c = GetParam();
    const std::string file = c.file();
    JobRun r(c.params, "", c.family);  // no job: the file is chosen in the window
    r.Start();
    const std::size_t sent = r.port.SentBytes().size();
    r.filebox.answers.push_back([file](sim::SimFileDialog& d) {
        d.fileName = file;
        return true;
    });
    r.form->Guard([&] { r.form->DownloadClick(); });
    r.loop.advanceBy(3000);
    EXPECT_EQ(r.port.SentBytes().size(), sent);
    ASSERT_EQ(r.desktop.boxes.size(), 1u);
    EXPECT_EQ(r.desktop.boxes[0].text, "Download not started !\r" + file + ": " + c.fault);
    EXPECT_EQ(r.desktop.boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(r.view.Status(0), "Download not started: file refused !");
    EXPECT_EQ(r.view.Status(3), c.fault);
    EXPECT_EQ(r.st().DownloadState, DownloadPhase::Idle);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRecordFile, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

// Reload checks the file as it is then: a build that went out whole is
// refused once a fault is written into it, and goes again once mended.
TEST(CheckedFile, ReloadChecksTheFileAsItIsThen) {
    const std::string file = WriteProgram("reload.mhx", kGood);
    JobRun r({"1"}, "");
    r.Start();
    r.filebox.answers.push_back([file](sim::SimFileDialog& d) {
        d.fileName = file;
        return true;
    });
    r.form->Guard([&] { r.form->DownloadClick(); });
    r.loop.advanceBy(5000);
    ASSERT_EQ(r.view.Status(0), "Download completed.");
    struct Step {
        Bytes content;
        const char* panel0;
        bool sent;
    } steps[] = {{WrongChecksum(kGood), "Download not started: file refused !", false},
                 {kGood, "Download completed.", true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.panel0);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << s.content;
        const std::size_t before = r.port.SentBytes().size();
        r.form->Guard([&] { r.form->FileReloadClick(); });
        r.loop.advanceBy(5000);
        EXPECT_EQ(r.view.Status(0), s.panel0);
        EXPECT_EQ(r.port.SentBytes().size() > before, s.sent);
    }
}

// Text that holds no records (a linker's map) is no record file: it goes as
// before, and the kit refuses its first line.
TEST(CheckedFile, TextWithoutRecordsGoesToTheKit) {
    const std::string file = WriteProgram("blink16.map", "Memory map of blink16\r\n.text 0xFF0000 0x20\r\n");
    JobRun r({"1", "-C"}, file);
    r.Start();
    r.loop.advanceBy(10000);
    EXPECT_TRUE(r.view.closed);
    EXPECT_EQ(r.form->ExitStatus(), exit_status::kLoading);
    EXPECT_TRUE(Has(r.kit->fed, "Memory map of blink16"));
    ASSERT_EQ(r.desktop.errorLines.size(), 1u);
    EXPECT_NE(r.desktop.errorLines[0].find("ABORT - LOADING ERROR ! (line 1 answered"), Bytes::npos)
        << r.desktop.errorLines[0];
}

// More than 64 MB of records is more than a kit holds, and more than the
// download keeps: refused before anything goes out.
TEST(CheckedFile, MoreThan64MBOfRecordsIsRefused) {
    const Bytes line = kit::formatSRecord(2, 0xFF0000, std::vector<std::uint8_t>(16, 0xA5)) + "\r\n";
    Bytes text = kit::formatSRecord(0, 0, std::vector<std::uint8_t>{'b', 'i', 'g'}) + "\r\n";
    text.reserve((64u << 20) + 2 * line.size());
    while (text.size() <= (64u << 20)) text += line;
    text += kit::formatSRecord(8, 0xFF0000, {}) + "\r\n";
    const std::string file = WriteProgram("big.mhx", text);
    Bytes().swap(text);
    JobRun r({"1", "-C"}, file);
    r.Start();
    r.loop.advanceBy(10000);
    EXPECT_TRUE(r.view.closed);
    EXPECT_EQ(r.form->ExitStatus(), exit_status::kFileRead);
    EXPECT_EQ(r.desktop.errorLines,
              std::vector<Bytes>{"pilotrix: " + file + ": more than 64 MB of records, more than a kit holds"});
    EXPECT_TRUE(r.kit->fed.empty());
    ::unlink(file.c_str());
}

// A build finishing while the download runs rewrites the file in place, at
// the same size. The kit never gets a line of the second build: the
// download either ends as a changed file (status 5, no Go) or, when the
// rewrite came after the last read, completes with the first build, whose
// image the kit then runs.
TEST(CheckedFile, SameSizeRewriteNeverMixesTwoBuilds) {
    const int n = 6000;  // several reads of the file
    const Bytes first = Build(n, 0), second = Build(n, 1);
    ASSERT_EQ(first.size(), second.size());
    std::uint32_t firstCrc = 0;
    {
        JobRun r({"1", "-R", "-C"}, WriteProgram("first.mhx", first));
        r.Start();
        r.loop.advanceBy(120000);
        ASSERT_EQ(r.form->ExitStatus(), exit_status::kOk);
        firstCrc = r.kit->monitor().image().crc();
    }
    // The second build's bytes, or the first's with a Ctrl+Z at line 4000,
    // which would end the file there.
    Bytes cut = first;
    cut[LineAt(first, 4000)] = '\x1a';
    struct Case {
        const char* name;
        std::function<bool(JobRun&)> when;  // the rewrite comes when this holds
        int status;
        const Bytes* with = nullptr;
    } cases[] = {
        // After the check, while the kit settles after ESC.
        {"before_the_command", [](JobRun& r) { return !r.kit->fed.empty(); }, exit_status::kLoading},
        {"at_line_50", [](JobRun& r) { return r.st().LineNumber >= 50; }, exit_status::kLoading},
        {"at_line_3000", [](JobRun& r) { return r.st().LineNumber >= 3000; }, exit_status::kLoading},
        // The file's last read is behind: what was checked and read goes on.
        {"at_the_last_line", [n](JobRun& r) { return r.st().LineNumber >= n + 1; }, exit_status::kOk},
        {"ctrl_z_at_line_4000", [](JobRun& r) { return r.st().LineNumber >= 50; }, exit_status::kLoading, &cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteProgram(std::string("rewritten_") + c.name + ".mhx", first);
        JobRun r({"1", "-R", "-C"}, file);
        r.Start();
        r.loop.runUntil([&] { return c.when(r) || r.view.closed; });
        ASSERT_FALSE(r.view.closed);
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const Bytes& with = c.with ? *c.with : second;
            ASSERT_EQ(::pwrite(fd, with.data(), with.size(), 0), static_cast<ssize_t>(with.size()));
            ::close(fd);
        }
        r.loop.advanceBy(120000);
        EXPECT_TRUE(r.view.closed);
        EXPECT_EQ(r.form->ExitStatus(), c.status);
        for (const Bytes& b : r.kit->fed) {
            if (b.size() > 2 && b[0] == 'S') {
                EXPECT_NE(first.find(b + "\r\n"), Bytes::npos) << b;
            }
        }
        if (r.form->ExitStatus() == exit_status::kOk) {
            EXPECT_TRUE(Has(r.kit->fed, "g"));
            EXPECT_EQ(r.kit->monitor().image().crc(), firstCrc);
        } else {
            EXPECT_FALSE(Has(r.kit->fed, "g"));
            EXPECT_EQ(r.view.Status(3), "File changed during the download !");
            ASSERT_EQ(r.desktop.errorLines.size(), 1u);
            EXPECT_NE(r.desktop.errorLines[0].find(c.with ? "it ends at line 3999, before the lines checked before the"
                                                          : "is not the line checked before the download"),
                      Bytes::npos)
                << r.desktop.errorLines[0];
        }
    }
}

}  // namespace
