// What an ELF file's records cost in memory: about twice their text at
// most, and nothing for sections laid over each other.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/text_file.h"
#include "download/download_run.h"
#include "download/elf_records.h"
#include "sim/sim_event_loop.h"
#include "tests/elf_samples.h"
#include "tests/sanitized.h"

namespace {


using namespace pilotrix;

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/pilotrix-elfmem-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// A field of /proc/self/status in KiB: VmRSS now, VmHWM its peak.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The peak starts again from the resident size now.
bool ResetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

// An ELF32 executable of `count` sections, each over the same `bytes` of
// the file at the same address: small on disk, that much times `count`
// to load.
std::string LaidOver(const std::string& path, int count, std::size_t bytes) {
    const std::size_t dataAt = 4096, strAt = dataAt + bytes;
    const char strtab[] = "\0.d\0.shstrtab";
    const std::size_t shAt = strAt + sizeof strtab;
    std::string f(shAt + (count + 2) * sizeof(Elf32_Shdr), '\0');
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_386;
    eh.e_version = EV_CURRENT;
    eh.e_entry = 0x10000;
    eh.e_phoff = sizeof eh;
    eh.e_shoff = static_cast<Elf32_Off>(shAt);
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = static_cast<Elf32_Half>(count + 2);
    eh.e_shstrndx = static_cast<Elf32_Half>(count + 1);
    std::memcpy(&f[0], &eh, sizeof eh);
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = dataAt;
    ph.p_vaddr = ph.p_paddr = 0x10000;
    ph.p_filesz = ph.p_memsz = static_cast<Elf32_Word>(bytes);
    ph.p_flags = PF_R;
    std::memcpy(&f[sizeof eh], &ph, sizeof ph);
    for (std::size_t i = 0; i < bytes; ++i) f[dataAt + i] = static_cast<char>(i * 7);
    std::memcpy(&f[strAt], strtab, sizeof strtab);
    for (int i = 1; i <= count + 1; ++i) {
        Elf32_Shdr sh{};
        const bool names = i == count + 1;
        sh.sh_name = names ? 4 : 1;
        sh.sh_type = names ? SHT_STRTAB : SHT_PROGBITS;
        sh.sh_flags = names ? 0 : SHF_ALLOC;
        sh.sh_addr = names ? 0 : 0x10000;
        sh.sh_offset = static_cast<Elf32_Off>(names ? strAt : dataAt);
        sh.sh_size = static_cast<Elf32_Word>(names ? sizeof strtab : bytes);
        sh.sh_addralign = 1;
        std::memcpy(&f[shAt + i * sizeof sh], &sh, sizeof sh);
    }
    elfsamples::Put(path, f);
    return path;
}

// A thousand sections over the same 64 KB are refused on their headers:
// not a byte of them is read, let alone copied.
TEST(ElfRecordsMemory, SectionsLaidOverEachOtherCostNothing) {
    TempDir dir;
    const std::string elf = LaidOver(dir.path + "/over.elf", 1000, 64 * 1024);
    const long base = StatusKiB("VmRSS:");
    if (!ResetPeak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    RecordText records;
    const ElfResult r = ElfFileRecords(elf, RecordFormat::SRecord, "over", records);
    const long grown = StatusKiB("VmHWM:") - base;
    EXPECT_EQ(r.error, ElfError::Corrupt);
    EXPECT_EQ(r.text, "not a loadable ELF file: sections .d and .d overlap at 0x10000");
    EXPECT_LT(grown, 4 * 1024) << grown << " KiB";
}

// A 64 MB program (a fifth of it to load, the rest a section that is not):
// while its records are made, libelf's copy of the contents and the text;
// when the kit accepts, the text and the file in memory it is handed to.
// Neither is more than about twice the text.
TEST(ElfRecordsMemory, RecordsCostAboutTwiceTheirTextAtMost) {
    if (kSanitized) GTEST_SKIP() << "the address sanitizer's redzones and quarantine are resident too";
    TempDir dir;
    const std::string elf = dir.path + "/big.elf";
    elfsamples::Put(dir.path + "/load.bin", elfsamples::Pattern(20 << 20, 5));
    elfsamples::Put(dir.path + "/rest.bin", std::string(44u << 20, '\x11'));
    ASSERT_TRUE(elfsamples::Run("cd '" + dir.path +
                                "' && objcopy -I binary -O elf32-little --change-section-address .data=0x100000"
                                " --add-section .kit_notes=rest.bin load.bin '" +
                                elf + "'"));
    ASSERT_TRUE(elfsamples::AsExecutable(elf));
    ::unlink((dir.path + "/load.bin").c_str());
    ::unlink((dir.path + "/rest.bin").c_str());

    const long base = StatusKiB("VmRSS:");
    if (!ResetPeak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    RecordText records;
    const ElfResult r = ElfFileRecords(elf, RecordFormat::SRecord, "big", records);
    ASSERT_TRUE(r) << r.text;
    const long making = StatusKiB("VmHWM:") - base;
    const double text = static_cast<double>(records.text.size()) / 1024;
    EXPECT_GT(text, 60 * 1024.0);  // the records of 20 MB: near the bound
    EXPECT_EQ(records.lines, 1 + (20 << 20) / 16 + 1);

    sim::SimEventLoop loop;
    DownloadRun run(loop, [] {});
    run.KeepRecords(std::move(records));
    ASSERT_TRUE(ResetPeak());
    TextFile lines;
    ASSERT_TRUE(run.ReadRecords(lines, "big"));
    // The file in memory is no part of the resident size: its bytes count
    // beside it.
    const long handing = StatusKiB("VmHWM:") - base + static_cast<long>(text);
    EXPECT_EQ(lines.ReadLine().rfind("S0", 0), 0u);
    lines.Close();

    EXPECT_LT(making, 1.6 * text) << making << " KiB for " << text << " KiB of records";
    EXPECT_LT(handing, 2.1 * text) << handing << " KiB for " << text << " KiB of records";
}

}  // namespace
