// An ELF file chosen in the dialog, on the simulated line: its records go
// as a file's lines go, through a reload and both flash phases; a file that
// gives none sends the kit nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/download_support.h"
#include "tests/elf_samples.h"

using namespace download_tests;

namespace {

struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/pilotrix-elfsim-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// objcopy's S-records for the file, the S0 header naming it as ours does.
std::vector<Bytes> ObjcopyLines(const std::string& elf, const std::string& dir) {
    std::vector<Bytes> lines = elfsamples::Lines(elfsamples::Objcopy(elf, "srec", dir + "/objcopy.srec"));
    if (!lines.empty()) {
        const std::string name = elf.substr(elf.rfind('/') + 1);
        lines.front() = SRec(0, 0, std::vector<std::uint8_t>(name.begin(), name.end()));
    }
    return lines;
}

// What the kit got after each command word `word` and its CR, up to the
// next ESC: one entry per line and one per CR.
std::vector<std::vector<Bytes>> AfterEach(const std::vector<Bytes>& fed, const Bytes& word) {
    std::vector<std::vector<Bytes>> runs;
    for (std::size_t i = 0; i + 1 < fed.size(); ++i) {
        if (fed[i] != word || fed[i + 1] != CR) continue;
        std::vector<Bytes> run;
        for (std::size_t j = i + 2; j < fed.size() && fed[j] != ESC; ++j) run.push_back(fed[j]);
        runs.push_back(run);
    }
    return runs;
}

std::vector<Bytes> WithCrs(const std::vector<Bytes>& lines) {
    std::vector<Bytes> out;
    for (const Bytes& l : lines) {
        out.push_back(l);
        out.push_back(CR);
    }
    return out;
}

TEST(ElfDownload, RecordsGoLikeAFilesLinesThroughReloadAndFlash) {
    Dir dir;
    const std::string elf = elfsamples::Make(dir.path, "linked");
    ASSERT_FALSE(elf.empty());
    const std::vector<Bytes> records = ObjcopyLines(elf, dir.path);
    ASSERT_GT(records.size(), 5u);

    DownloadRig rig;
    rig.Load(elf);
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
    EXPECT_EQ(rig.view.Status(3), "File:" + elf);
    EXPECT_EQ(rig.view.WindowCaption(), "Velmora Starterkit Pilotrix " + elf);
    ASSERT_FALSE(rig.view.gauge.progressHistory.empty());
    EXPECT_EQ(rig.view.gauge.progressHistory.back(), 100);
    EXPECT_EQ(rig.kit->monitor().downloadLines(), static_cast<int>(records.size()));
    EXPECT_EQ(AfterEach(rig.kit->fed, "HEXDWL"), std::vector<std::vector<Bytes>>{WithCrs(records)});

    // A reload makes the records anew from the file.
    rig.kit->fed.clear();
    rig.form->FileReloadClick();
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
    EXPECT_EQ(AfterEach(rig.kit->fed, "HEXDWL"), std::vector<std::vector<Bytes>>{WithCrs(records)});

    // Both flash phases send them, each whole.
    DownloadRig flash({"1", "-F", "-R", "-C"});
    flash.Load(elf);
    flash.loop.advanceBy(20000);
    EXPECT_EQ(AfterEach(flash.kit->fed, "HEXDWL1"), std::vector<std::vector<Bytes>>{WithCrs(records)});
    EXPECT_EQ(AfterEach(flash.kit->fed, "HEXDWL2"), std::vector<std::vector<Bytes>>{WithCrs(records)});
    EXPECT_EQ(std::count(flash.kit->fed.begin(), flash.kit->fed.end(), "g"), 1);
    EXPECT_TRUE(flash.view.closed);
}

struct Refused {
    const char* name;
    std::string bytes;
    Bytes panel3;
};

void PrintTo(const Refused& r, std::ostream* o) { *o << r.name; }

class ElfRefusedInTheWindow : public ::testing::TestWithParam<Refused> {};

// Before ESC and the command word: the kit gets nothing, panel 0 and 3 say
// why, and Load works again.
TEST_P(ElfRefusedInTheWindow, SendsNothingAndSaysWhy) {
    const Refused& c = GetParam();
    Dir dir;
    const std::string bad = dir.path + "/bad.elf";
    elfsamples::Put(bad, c.bytes);
    DownloadRig rig;
    rig.loop.advanceBy(2000);
    const std::size_t fedBefore = rig.kit->fed.size();
    const std::size_t beepsBefore = rig.desktop.beeps.size();
    rig.Load(bad);
    rig.loop.advanceBy(3000);
    EXPECT_EQ(rig.kit->fed.size(), fedBefore);
    EXPECT_EQ(rig.view.Status(0), "ELF file refused !");
    EXPECT_EQ(rig.view.Status(3), c.panel3);
    EXPECT_EQ(rig.desktop.beeps.size(), beepsBefore + 1);
    EXPECT_EQ(rig.st().DownloadState, DownloadPhase::Idle);
    EXPECT_TRUE(rig.desktop.boxes.empty());

    const std::string good = elfsamples::Make(dir.path, "linked");
    ASSERT_FALSE(good.empty());
    rig.Load(good);
    rig.loop.advanceBy(5000);
    EXPECT_EQ(rig.view.Status(0), "Download completed.");
}

std::string NothingToLoad() {
    Dir dir;
    const std::string elf = elfsamples::Make(dir.path, "nothing");
    return elf.empty() ? "" : elfsamples::ReadFile(elf);
}

INSTANTIATE_TEST_SUITE_P(Table, ElfRefusedInTheWindow,
                         ::testing::Values(Refused{"Cut", elfsamples::ReadFile("/bin/true").substr(0, 1000),
                                                   "not a loadable ELF file: the section headers lie outside the file"},
                                           Refused{
                                               "NothingToLoad", NothingToLoad(),
                                               "nothing to load: the ELF file has no allocated section with contents"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// The file given on the command line, without -C: the window stays, its
// panels say why, the job's status is 3, and the kit got ESC at most.
TEST(ElfDownload, RefusedOnTheCommandLineTheWindowSaysWhy) {
    Dir dir;
    const std::string bad = dir.path + "/cut.elf";
    elfsamples::Put(bad, elfsamples::ReadFile("/bin/true").substr(0, 1000));
    SimRig rig({"1", "-SK16", bad});
    SimKit board(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16), {});
    rig.Start();
    const Bytes why = "not a loadable ELF file: the section headers lie outside the file";
    EXPECT_EQ(rig.view.Status(0), "ELF file refused !");
    EXPECT_EQ(rig.view.Status(3), why);
    EXPECT_EQ(rig.form->ExitStatus(), 3);
    EXPECT_EQ(rig.desktop.errorLines, std::vector<Bytes>{"pilotrix: " + bad + ": " + why});
    EXPECT_EQ(rig.port.SentBytes().find("HEXDWL"), Bytes::npos);
    EXPECT_FALSE(rig.view.closed);
}

}  // namespace
