// An ELF file's records against what GNU objcopy writes for the same file,
// byte for byte, and hostile ELF files refused with a line that says why.
#include <gtest/gtest.h>

#include <elf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "download/elf_records.h"
#include "sim/kit/records.h"
#include "tests/elf_samples.h"

namespace {

using pilotrix::ElfError;
using pilotrix::ElfResult;
using pilotrix::RecordFormat;
using pilotrix::RecordText;

// One directory per test, removed with everything in it when the object leaves scope, so a failed
// ASSERT that returns early cleans up too.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes its suffix over the X's in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/pilotrix-elf-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Ours beside objcopy's: the same lines, but for the S0 header's text,
// which names the file here.
void ExpectObjcopysRecords(const std::string& elf, const std::string& dir, const std::string& label) {
    // The tool string serves twice: as objcopy's output format and as the suffix of its output
    // file, so the two runs do not overwrite each other. An ASSERT that fails here returns from
    // this helper only, and the remaining format is then not compared.
    for (const auto& [format, tool] :
         {std::pair{RecordFormat::SRecord, "srec"}, std::pair{RecordFormat::IntelHex, "ihex"}}) {
        SCOPED_TRACE(label + " " + tool);
        const std::string theirs = elfsamples::Objcopy(elf, tool, dir + "/objcopy." + tool);
        ASSERT_FALSE(theirs.empty()) << "objcopy failed";
        RecordText ours;
        const ElfResult r = pilotrix::ElfFileRecords(elf, format, "kit.elf", ours);
        ASSERT_TRUE(r) << r.text;
        std::vector<std::string> want = elfsamples::Lines(theirs);
        std::vector<std::string> got = elfsamples::Lines(ours.text);
        EXPECT_EQ(ours.lines, static_cast<int>(got.size()));
        // Checked on the raw text, so that the end of the last record is covered apart from the
        // comparison line by line.
        EXPECT_EQ(ours.text.substr(ours.text.size() - 2), "\r\n");
        if (format == RecordFormat::SRecord) {
            ASSERT_FALSE(got.empty());
            const std::string name = "kit.elf";
            EXPECT_EQ(got.front(), pilotrix::kit::formatSRecord(
                                       0, 0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
            ASSERT_EQ(want.front().substr(0, 2), "S0");
            got.erase(got.begin());
            want.erase(want.begin());
        }
        EXPECT_EQ(got, want);
    }
}

class ElfSample : public ::testing::TestWithParam<elfsamples::Sample> {};

TEST_P(ElfSample, RecordsAreObjcopys) {
    TempDir dir;
    const std::string elf = elfsamples::Make(dir.path, GetParam().name);
    ASSERT_FALSE(elf.empty()) << "binutils could not make " << GetParam().what;
    ExpectObjcopysRecords(elf, dir.path, GetParam().what);
}

// The last argument turns each sample's name into the test's name, so names must be unique and
// hold only what GoogleTest accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Real, ElfSample, ::testing::ValuesIn(elfsamples::Samples()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- ELF files made by hand: every field as the case wants it ----

constexpr std::uint64_t kAuto = ~0ull;

// One section as a case describes it. Build always writes data in full at a place of its own
// choosing; offset and size change only what the section header claims, which is how a case makes
// a header point outside the file. The table rows fill these fields by position, so their order
// matters.
struct Sec {
    std::string name;
    std::string data;
    std::uint64_t addr = 0;
    std::uint32_t type = SHT_PROGBITS;
    std::uint64_t flags = SHF_ALLOC;
    // kAuto here and in size means the true value. All bits set therefore cannot be asked for as a
    // literal claim; the wrap-around case uses a slightly smaller number.
    std::uint64_t offset = kAuto;  // where the header says the bytes are
    std::uint64_t size = kAuto;    // the size the header says
};

// A PT_LOAD segment over one section (1-based index into the sections).
struct Seg {
    // Counting from 1 matches the section header index, because Build leaves header 0 as the null
    // section.
    int section;
    std::uint64_t paddr;
};

// The defaults let a row stop after its sections: no segments then means no program headers, and
// the entry point is 0.
struct Image {
    std::vector<Sec> secs;
    std::vector<Seg> segs = {};
    std::uint64_t entry = 0;
};

// ELF64 little-endian: header, program headers, the sections' bytes, the
// name table, the section headers.
std::string Build(const Image& img) {
    // The space for the ELF header and program headers is reserved as zeros and filled in at the
    // end, when the offsets they hold are known. For kPlain that is 64 bytes; 48 of data bring the
    // file to 112, 17 of names to 129, padding to 136, and three section headers of 64 bytes end
    // it at 328.
    std::string out(sizeof(Elf64_Ehdr) + img.segs.size() * sizeof(Elf64_Phdr), '\0');
    std::vector<std::uint64_t> at;
    for (const Sec& s : img.secs) {
        // The real position of each section's bytes, kept even when the case claims another
        // offset, since the program headers below use it as well.
        at.push_back(out.size());
        out += s.data;
    }
    // Index 0 of an ELF string table is the empty name, so the table begins with a NUL. With .text
    // as the only section, its name starts at 1 and .shstrtab at 7.
    std::string names(1, '\0');
    std::vector<std::uint32_t> nameAt;
    for (const Sec& s : img.secs) {
        nameAt.push_back(static_cast<std::uint32_t>(names.size()));
        names += s.name + '\0';
    }
    const auto shstrName = static_cast<std::uint32_t>(names.size());
    names += ".shstrtab";
    names += '\0';
    const std::uint64_t namesAt = out.size();
    out += names;
    while (out.size() % 8) out += '\0';
    // The padding above puts the section headers on a multiple of 8, the alignment of their 64-bit
    // fields.
    const std::uint64_t shoff = out.size();
    // Two more than the case's sections: the null header that ELF wants at index 0, and the name
    // table's own header at the back, which e_shstrndx points to.
    std::vector<Elf64_Shdr> sh(img.secs.size() + 2);
    std::memset(sh.data(), 0, sh.size() * sizeof(Elf64_Shdr));
    for (std::size_t i = 0; i < img.secs.size(); ++i) {
        const Sec& s = img.secs[i];
        Elf64_Shdr& h = sh[i + 1];
        h.sh_name = nameAt[i];
        h.sh_type = s.type;
        h.sh_flags = s.flags;
        h.sh_addr = s.addr;
        h.sh_offset = s.offset == kAuto ? at[i] : s.offset;
        h.sh_size = s.size == kAuto ? s.data.size() : s.size;
        h.sh_addralign = 1;
    }
    Elf64_Shdr& str = sh.back();
    str.sh_name = shstrName;
    str.sh_type = SHT_STRTAB;
    str.sh_offset = namesAt;
    str.sh_size = names.size();
    str.sh_addralign = 1;
    out.append(reinterpret_cast<const char*>(sh.data()), sh.size() * sizeof(Elf64_Shdr));

    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_entry = img.entry;
    // Without segments there is no program header table, which ELF expresses as offset 0 with a
    // count of 0.
    eh.e_phoff = img.segs.empty() ? 0 : sizeof(Elf64_Ehdr);
    eh.e_shoff = shoff;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = static_cast<Elf64_Half>(img.segs.size());
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = static_cast<Elf64_Half>(sh.size());
    eh.e_shstrndx = static_cast<Elf64_Half>(sh.size() - 1);
    std::memcpy(out.data(), &eh, sizeof eh);
    for (std::size_t i = 0; i < img.segs.size(); ++i) {
        const Seg& g = img.segs[i];
        const Sec& s = img.secs[static_cast<std::size_t>(g.section - 1)];
        Elf64_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_flags = PF_R;
        // The segment covers exactly the bytes Build wrote, whatever the section header claims. It
        // takes its virtual address from the section and its physical address from the case, so
        // the two can differ.
        ph.p_offset = at[static_cast<std::size_t>(g.section - 1)];
        ph.p_vaddr = s.addr;
        ph.p_paddr = g.paddr;
        ph.p_filesz = s.data.size();
        ph.p_memsz = s.data.size();
        ph.p_align = 1;
        std::memcpy(out.data() + sizeof(Elf64_Ehdr) + i * sizeof(Elf64_Phdr), &ph, sizeof ph);
    }
    return out;
}

std::string Bytes(int n, int seed = 0) { return elfsamples::Pattern(n, seed); }

// Record widths, load addresses and entry points at their edges, each
// beside objcopy's records for the same file.
struct Edge {
    const char* name;
    Image image;
};

// GoogleTest finds this by argument lookup and prints the name in its messages; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const Edge& e, std::ostream* o) { *o << e.name; }

class ElfEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(ElfEdge, RecordsAreObjcopys) {
    TempDir dir;
    const std::string elf = dir.path + "/edge.elf";
    elfsamples::Put(elf, Build(GetParam().image));
    ExpectObjcopysRecords(elf, dir.path, GetParam().name);
}

// The address rows sit one byte either side of a limit: 17 bytes at 0xFFEF end at 0xFFFF, the last
// address of two bytes, and at 0xFFF0 they end at 0x10000. Likewise 16 bytes at 0xFFFFF0 end at
// 0xFFFFFF and one address higher at 0x1000000, while 40 at 0xFFFFFFD8 end at 0xFFFFFFFF. In
// SegmentAndLinearBases, .a runs across 0x20000. In UnsortedSectionsAndGaps, .a has 50 bytes from
// 0x1000 and so touches .b at 0x1032, with .c first in the file but last in memory.
INSTANTIATE_TEST_SUITE_P(
    Table, ElfEdge,
    ::testing::Values(
        Edge{"S1UpTo0xFFFF", {{{".text", Bytes(17), 0xFFEF}}, {}, 0xFFEF}},
        Edge{"S2From0x10000", {{{".text", Bytes(17), 0xFFF0}}, {}, 0xFFF0}},
        Edge{"S2UpTo0xFFFFFF", {{{".text", Bytes(16), 0xFFFFF0}}, {}, 0x100}},
        Edge{"S3From0x1000000", {{{".text", Bytes(16), 0xFFFFF1}}, {}, 0x100}},
        Edge{"LastByteAt0xFFFFFFFF", {{{".text", Bytes(40), 0xFFFFFFD8}}, {}, 0xFFFFFFD8}},
        // S9 carries an entry point above 64 KB in its low 16 bits.
        Edge{"EntryWiderThanTheRecords", {{{".text", Bytes(20), 0x100}}, {}, 0x12345}},
        Edge{"EntryAbove1MB", {{{".text", Bytes(20), 0x100}}, {}, 0x123456}},
        Edge{"NoEntry", {{{".text", Bytes(20), 0x100}}}},
        Edge{"SegmentAndLinearBases",
             {{{".a", Bytes(20, 1), 0x1FFF8}, {".b", Bytes(33, 2), 0xF0000}, {".c", Bytes(18, 3), 0x2345678}}}},
        Edge{"UnsortedSectionsAndGaps",
             {{{".c", Bytes(5, 1), 0x3000}, {".a", Bytes(50, 2), 0x1000}, {".b", Bytes(1, 3), 0x1032}}}},
        Edge{"OnlyAllocatedContents",
             {{{".text", Bytes(24), 0x400},
               {".bss", "", 0x800, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, kAuto, 0x100},
               {".comment", Bytes(30), 0, SHT_PROGBITS, 0},
               {".empty", "", 0x900},
               {".note.x", Bytes(12), 0x440, SHT_NOTE}}}},
        // The load address comes from the segment's physical address.
        Edge{"LoadAddressFromTheSegment",
             {{{".text", Bytes(40, 1), 0x8000}, {".data", Bytes(24, 2), 0x20000000}},
              {{1, 0x8000}, {2, 0x8100}},
              0x8000}},
        // One segment at physical address 0: that is its load address.
        Edge{"OneSegmentAtPhysicalZero", {{{".text", Bytes(40, 1), 0x8000}}, {{1, 0}}, 0x8000}},
        // All physical addresses 0 and more than one segment: the
        // sections' own addresses.
        Edge{"ZeroPhysicalAddresses",
             {{{".text", Bytes(40, 1), 0x8000}, {".data", Bytes(24, 2), 0x9000}}, {{1, 0}, {2, 0}}, 0x8000}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- Hostile files ----

struct Hostile {
    const char* name;
    std::string bytes;
    ElfError error;
    // Worded for S-records; the test derives the Intel HEX wording from it.
    std::string text;  // the whole line
};

void PrintTo(const Hostile& h, std::ostream* o) { *o << h.name; }

// Overwrites width bytes of a copy of the image with the low bytes of value. That relies on a
// little-endian host, which matches the files Build makes. The width may be 8 at most, and the
// field must lie inside the image.
std::string WithField(std::string image, std::size_t offset, std::uint64_t value, std::size_t width) {
    std::memcpy(image.data() + offset, &value, width);
    return image;
}

// A file with nothing wrong in it, so that a row which damages one field is refused for that field
// alone.
const Image kPlain{{{".text", Bytes(48), 0x1000}}, {}, 0x1000};

class ElfHostile : public ::testing::TestWithParam<Hostile> {};

// From memory (as the fuzz target reads) and from a file (as the download
// reads): the same refusal, and never a record.
TEST_P(ElfHostile, IsRefusedWithItsLine) {
    const Hostile& h = GetParam();
    RecordText mem;
    const ElfResult r = pilotrix::ElfImageRecords(h.bytes, RecordFormat::SRecord, "x", mem);
    EXPECT_EQ(r.error, h.error);
    EXPECT_EQ(r.text, h.text);
    EXPECT_TRUE(mem.text.empty());
    TempDir dir;
    elfsamples::Put(dir.path + "/h.elf", h.bytes);
    RecordText file;
    // The file is read with the other format, so each case covers both formats and both ways in.
    // Only the address limit's line names the format: its ending "S-records carry" is cut off and
    // "Intel HEX carries" put in its place, and the other lines must be identical.
    const ElfResult f = pilotrix::ElfFileRecords(dir.path + "/h.elf", RecordFormat::IntelHex, "x", file);
    EXPECT_EQ(f.error, h.error);
    EXPECT_EQ(f.text, h.error == ElfError::AddressTooHigh
                          ? h.text.substr(0, h.text.rfind("S-records carry")) + "Intel HEX carries"
                          : h.text);
    EXPECT_TRUE(file.text.empty());
}

const std::string kNot = "not a loadable ELF file: ";

// SectionSizeWrapsAround claims 2^64 - 9 bytes at offset 64; added in 64 bits that gives 55, which
// lies inside the file, so a check on the plain sum would let it through. In OverlappingSections,
// .a runs to 0x101F and .b starts at 0x1010, the address the line reports. Across4GB starts below
// the limit, but its 16 bytes from 0xFFFFFFF8 end at 0x100000007. Control bytes in a section name
// must come out as question marks.
INSTANTIATE_TEST_SUITE_P(
    Table, ElfHostile,
    ::testing::Values(
        Hostile{"MagicOnly",
                "\x7f"
                "ELF",
                ElfError::Corrupt, kNot + "the ELF header is cut short (4 bytes)"},
        Hostile{"TruncatedHeader", Build(kPlain).substr(0, 40), ElfError::Corrupt,
                kNot + "the ELF header is cut short (40 of 64 bytes)"},
        Hostile{"UnknownClass", WithField(Build(kPlain), EI_CLASS, 7, 1), ElfError::Corrupt,
                kNot + "unknown ELF class 7"},
        Hostile{"SectionOffsetPastTheEnd", Build({{{".text", Bytes(48), 0x1000, SHT_PROGBITS, SHF_ALLOC, 1u << 20}}}),
                ElfError::Corrupt, kNot + "section .text lies outside the file"},
        Hostile{"SectionSizeWrapsAround",
                Build({{{".text", Bytes(48), 0x1000, SHT_PROGBITS, SHF_ALLOC, kAuto, ~0ull - 8}}}), ElfError::Corrupt,
                kNot + "section .text lies outside the file"},
        Hostile{"SectionHeadersPastTheEnd", WithField(Build(kPlain), offsetof(Elf64_Ehdr, e_shoff), 1u << 30, 8),
                ElfError::Corrupt, kNot + "the section headers lie outside the file"},
        Hostile{"SectionHeaderSizeWrong", WithField(Build(kPlain), offsetof(Elf64_Ehdr, e_shentsize), 32, 2),
                ElfError::Corrupt, kNot + "section headers of 32 bytes, not 64"},
        Hostile{
            "ProgramHeadersPastTheEnd",
            WithField(Build({{{".text", Bytes(48), 0x1000}}, {{1, 0x1000}}}), offsetof(Elf64_Ehdr, e_phnum), 0xFFF0, 2),
            ElfError::Corrupt, kNot + "the program headers lie outside the file"},
        Hostile{"OverlappingSections", Build({{{".a", Bytes(32), 0x1000}, {".b", Bytes(32), 0x1010}}}),
                ElfError::Corrupt, kNot + "sections .a and .b overlap at 0x1010"},
        Hostile{"SameAddressTwice", Build({{{".a", Bytes(8), 0x1000}, {".b", Bytes(8), 0x1000}}}), ElfError::Corrupt,
                kNot + "sections .a and .b overlap at 0x1000"},
        Hostile{"ControlBytesInAName", Build({{{"\x1b[2J\x07", Bytes(8), 0x1000, SHT_PROGBITS, SHF_ALLOC, 1u << 20}}}),
                ElfError::Corrupt, kNot + "section ?[2J? lies outside the file"},
        Hostile{"ZeroLoadableBytes",
                Build({{{".bss", "", 0x800, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, kAuto, 0x100},
                        {".comment", Bytes(30), 0, SHT_PROGBITS, 0},
                        {".empty", "", 0x900}}}),
                ElfError::NothingToLoad, "nothing to load: the ELF file has no allocated section with contents"},
        Hostile{
            "At4GB", Build({{{".text", Bytes(16), 0x100000000}}}), ElfError::AddressTooHigh,
            "section .text loads at 0x100000000..0x10000000F, above 0xFFFFFFFF, the highest address S-records carry"},
        Hostile{
            "Across4GB", Build({{{".text", Bytes(16), 0xFFFFFFF8}}}), ElfError::AddressTooHigh,
            "section .text loads at 0xFFFFFFF8..0x100000007, above 0xFFFFFFFF, the highest address S-records carry"},
        Hostile{"EntryAbove4GB", Build({{{".text", Bytes(16), 0x1000}}, {}, 0x100000000}), ElfError::AddressTooHigh,
                "the entry point 0x100000000 lies above 0xFFFFFFFF, the highest address S-records carry"}),
    [](const auto& test) { return std::string(test.param.name); });

// A real program cut anywhere is refused, never read past its end.
TEST(ElfRecords, ProgramCutAnywhereIsRefused) {
    TempDir dir;
    const std::string program = elfsamples::Make(dir.path, "static");
    ASSERT_FALSE(program.empty()) << "gcc failed";
    const std::string whole = elfsamples::ReadFile(program);
    // Large enough that every length below is a real cut and half the file is still longer than
    // the 800 bytes before it.
    ASSERT_GT(whole.size(), 4096u);
    RecordText out;
    // The whole program must load first, or the refusals below would prove nothing about the cuts.
    // It also leaves records in out, so the loop checks only the error and its line.
    ASSERT_TRUE(pilotrix::ElfImageRecords(whole, RecordFormat::SRecord, "x", out));
    // 16 bytes hold just the identification, 63 and 64 stand either side of a complete ELF64
    // header, and the last length lacks a single byte.
    for (std::size_t keep :
         {std::size_t{16}, std::size_t{63}, std::size_t{64}, std::size_t{800}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(keep);
        const ElfResult r = pilotrix::ElfImageRecords(whole.substr(0, keep), RecordFormat::SRecord, "x", out);
        EXPECT_EQ(r.error, ElfError::Corrupt);
        // A search from position 0 that returns 0 means the line starts with kNot. The rest
        // depends on where the cut fell, so it is only printed.
        EXPECT_EQ(r.text.rfind(kNot, 0), 0u) << r.text;
    }
}

TEST(ElfRecords, MagicIsTheFirstFourBytes) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // would become part of it.
    EXPECT_TRUE(
        pilotrix::HasElfMagic("\x7f"
                              "ELF"));
    EXPECT_TRUE(pilotrix::HasElfMagic(elfsamples::ReadFile("/bin/true")));
    EXPECT_FALSE(
        pilotrix::HasElfMagic("\x7f"
                              "EL"));
    EXPECT_FALSE(pilotrix::HasElfMagic("S00600004844521B\r\n"));
    // The magic must stand at the very start; a leading space is not skipped.
    EXPECT_FALSE(
        pilotrix::HasElfMagic(" \x7f"
                              "ELF"));
    EXPECT_TRUE(pilotrix::IsElfFile("/bin/true"));
    EXPECT_FALSE(pilotrix::IsElfFile(PILOTRIX_EXAMPLES_DIR "/blink16.mhx"));
    // A path that cannot be opened, or that is a directory as below, is simply not an ELF file.
    EXPECT_FALSE(pilotrix::IsElfFile("/nonexistent/x.elf"));
    EXPECT_FALSE(pilotrix::IsElfFile("/tmp"));
}

}  // namespace
