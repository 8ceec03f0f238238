// The linker's ELF file given on the command line, downloaded by the real
// program to the kit simulator on a pty: the kit gets exactly the lines GNU
// objcopy writes for the file (the S0 header names the file), runs what
// they load, and its checksum is that of objcopy's file. A file that gives
// no records sends the kit nothing past ESC and ends with status 3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/kit/memory_image.h"
#include "sim/kit/records.h"
#include "tests/elf_samples.h"
#include "tests/ui/kit_process.h"
#include "tests/ui/run_process.h"

namespace {

namespace kit = pilotrix::kit;

// "CRC32=XXXXXXXX size=N" for what the records load, as the kit's Go
// prints it: read here from objcopy's file, apart from the kit's own code.
std::string LoadedChecksum(const std::string& records) {
    kit::MemoryImage image;
    std::uint32_t base = 0;
    for (const std::string& line : elfsamples::Lines(records)) {
        const kit::ParseResult p = kit::parseRecord(line);
        if (!p.ok()) return "unreadable record " + line;
        const kit::Record& r = p.record;
        if (r.type == kit::RecordType::ExtSegment || r.type == kit::RecordType::ExtLinear) base = r.address;
        if (r.type == kit::RecordType::Data && !r.data.empty())
            image.write(r.format == kit::RecordFormat::IntelHex ? base + r.address : r.address, r.data);
    }
    char text[64];
    std::snprintf(text, sizeof text, "CRC32=%08X size=%zu", static_cast<unsigned>(image.crc()), image.size());
    return text;
}

struct Download {
    const char* sample;
    const char* kitType;  // -SK8, -SK16, -SK32
    const char* family;   // the simulator's --kit
    const char* format;   // objcopy's -O
};

void PrintTo(const Download& d, std::ostream* o) { *o << d.sample << d.kitType; }

class ElfDownload : public ::testing::TestWithParam<Download> {};

TEST_P(ElfDownload, KitGetsObjcopysLinesAndItsChecksum) {
    const Download& d = GetParam();
    KitProcess kit({"--kit", d.family});
    ASSERT_TRUE(kit.Ready());
    std::string elf = elfsamples::Make(kit.dir, d.sample);
    ASSERT_FALSE(elf.empty()) << "binutils could not make " << d.sample;
    if (elf == "/bin/true") {
        // A name as a user has them (a blank, letters outside ASCII); the
        // copy shows the S0 header naming the file by its bytes.
        elf = kit.dir +
              "/tr\xc3\xbc"
              "e \xd0\xbf\xd1\x80\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb2\xd0\xba\xd0\xb0.elf";
        elfsamples::Put(elf, elfsamples::ReadFile("/bin/true"));
    }
    const std::string theirs = elfsamples::Objcopy(elf, d.format, kit.dir + "/objcopy.out");
    ASSERT_FALSE(theirs.empty());

    ProcessOutcome r = RunPilotrix({"1", d.kitType, "-I9600", "-R", "-C", elf},
                                   {{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_COM1", kit.link}}, 60000);
    ASSERT_TRUE(r.ended) << "pilotrix did not end by itself";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> lines = elfsamples::Lines(theirs);
    ASSERT_GT(lines.size(), 1u);
    if (lines.front().rfind("S0", 0) == 0) {
        const std::string name = elf.substr(elf.rfind('/') + 1);
        lines.front() = kit::formatSRecord(0, 0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    }
    std::string expected = "HEXDWL\r";
    for (const std::string& l : lines) expected += l + "\r";
    const std::string got = kit.Received();
    const std::size_t at = got.find("HEXDWL\r");
    ASSERT_NE(at, std::string::npos) << got.substr(0, 200);
    // Every line once, in order, then ESC and Go; nothing else between.
    EXPECT_EQ(got.substr(at, expected.size()), expected);
    EXPECT_EQ(got.find("\x1b", at + expected.size()), at + expected.size());
    EXPECT_NE(got.find("g\r", at + expected.size()), std::string::npos);
    const std::string checksum = LoadedChecksum(theirs);
    EXPECT_NE(kit.Sent().find(checksum + "\r\n"), std::string::npos) << checksum << " not in\n" << kit.Sent();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElfDownload,
    ::testing::Values(Download{"static", "-SK16", "16", "srec"}, Download{"static", "-SK8", "8", "ihex"},
                      Download{"bigendian", "-SK16", "16", "srec"}, Download{"bigendian", "-SK8", "8", "ihex"},
                      Download{"bigendian64", "-SK32", "32", "srec"}, Download{"above16mb", "-SK32", "32", "srec"},
                      Download{"above16mb", "-SK8", "8", "ihex"}, Download{"linked", "-SK32", "32", "srec"},
                      Download{"linked", "-SK8", "8", "ihex"}),
    [](const auto& test) { return std::string(test.param.sample) + "_" + std::string(test.param.kitType + 1); });

// Refused before the command word: status 3 and one line naming the file.
struct Refusal {
    const char* name;
    std::string bytes;
    std::string line;  // after "pilotrix: <file>: "
};

void PrintTo(const Refusal& c, std::ostream* o) { *o << c.name; }

class ElfRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ElfRefused, NothingReachesTheKitAndTheJobEndsWith3) {
    const Refusal& c = GetParam();
    KitProcess kit;
    ASSERT_TRUE(kit.Ready());
    const std::string elf = kit.dir + "/bad.elf";
    elfsamples::Put(elf, c.bytes);
    ProcessOutcome r = RunPilotrix({"1", "-SK16", "-I9600", "-R", "-C", elf},
                                   {{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_COM1", kit.link}}, 30000);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "pilotrix: " + elf + ": " + c.line + "\n");
    EXPECT_EQ(kit.Received().find("HEXDWL"), std::string::npos) << kit.Received();
}

std::string Above4GB() {
    // objcopy makes the file; the kit's records could not carry it.
    char tmpl[] = "/tmp/pilotrix-elf-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    elfsamples::Put(dir + "/d.bin", elfsamples::Pattern(32, 5));
    const bool ok = elfsamples::Run("cd '" + dir +
                                    "' && objcopy -I binary -O elf64-little"
                                    " --change-section-address .data=0x100000000 d.bin d.elf");
    const std::string bytes =
        ok && elfsamples::AsExecutable(dir + "/d.elf") ? elfsamples::ReadFile(dir + "/d.elf") : "";
    std::system(("rm -rf '" + dir + "'").c_str());
    return bytes;
}

// What gcc makes of a small C file with `flags`, as the file `out`.
std::string Compiled(const std::string& flags) {
    char tmpl[] = "/tmp/pilotrix-elf-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    elfsamples::Put(dir + "/f.c", "int table[4] = {1, 2, 3, 4};\nint f(int i) { return table[i & 3]; }\n");
    const bool ok = elfsamples::Run("cd '" + dir + "' && gcc -O1 " + flags + " f.c -o f.out");
    const std::string bytes = ok ? elfsamples::ReadFile(dir + "/f.out") : "";
    std::system(("rm -rf '" + dir + "'").c_str());
    return bytes;
}

const std::string kNoPie =
    "not a loadable ELF file: a shared object or position-independent executable, which cannot be loaded at "
    "fixed addresses: link it with -no-pie or a linker script";

INSTANTIATE_TEST_SUITE_P(
    Table, ElfRefused,
    ::testing::Values(Refusal{"Truncated", elfsamples::ReadFile("/bin/true").substr(0, 1000),
                              "not a loadable ELF file: the section headers lie outside the file"},
                      Refusal{"HeaderOnly",
                              "\x7f"
                              "ELF\x02\x01\x01",
                              "not a loadable ELF file: the ELF header is cut short (7 bytes)"},
                      // Debian's programs are position independent.
                      Refusal{"SystemProgram", elfsamples::ReadFile("/bin/true"), kNoPie},
                      Refusal{"SharedObject", Compiled("-shared -fPIC"), kNoPie},
                      Refusal{"UnlinkedObject", Compiled("-c"),
                              "not a loadable ELF file: an unlinked object file: link it first"},
                      Refusal{"Above4GB", Above4GB(),
                              "section .data loads at 0x100000000..0x10000001F, above 0xFFFFFFFF, the highest "
                              "address S-records carry"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
