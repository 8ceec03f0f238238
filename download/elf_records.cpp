#include "download/elf_records.h"

#include "download/record_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pilotrix {

namespace {

constexpr std::uint64_t kTop32 = 0xFFFFFFFFu;
constexpr std::size_t kPerRecord = 16;  // data bytes a record, as objcopy writes them
constexpr std::size_t kHeaderMax = 40;  // objcopy's bound on the S0 text

// One allocated section with contents, at its load address; its bytes are
// libelf's, valid while the file is open.
struct Piece {
    std::uint64_t lma = 0;
    Bytes name;
    BytesView data;
};

ElfResult Refused(ElfError e, BytesView why) { return {e, "not a loadable ELF file: " + Bytes(why), 0}; }
ElfResult Corrupt(BytesView why) { return Refused(ElfError::Corrupt, why); }
ElfResult TooManyRecords() {
    return {ElfError::TooLarge,
            "its records would hold more than " + std::to_string(kMaxRecordBytes >> 20) + " MB, more than a kit holds",
            0};
}

// Room for the records of `pieces`: every record at its longest (an S3
// record of 16 bytes), one per 16 bytes and one more for each piece, each
// 64 KB boundary and each base record; never past the bound the text may
// reach. The text is made in this room, never moved while it grows.
std::size_t RecordRoom(const std::vector<Piece>& pieces) {
    constexpr std::size_t kLongest = 4 + 2 * (4 + kPerRecord + 1) + 2;
    std::size_t records = 8;
    for (const Piece& p : pieces) records += (p.data.size() + kPerRecord - 1) / kPerRecord + 3 + p.data.size() / 0x10000;
    return std::min(records * kLongest + 2 * kHeaderMax, kMaxRecordBytes + 2 * kLongest + 2 * kHeaderMax);
}

Bytes Hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// [offset, offset + length) lies within [0, size), without overflow.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A section's name as the file gives it, fit to show: names are bytes from
// the file, and a hostile one holds anything.
Bytes NameOf(Elf* e, std::size_t strndx, const GElf_Shdr& sh, std::size_t index) {
    const char* raw = elf_strptr(e, strndx, sh.sh_name);
    if (raw == nullptr || *raw == '\0') return "[" + std::to_string(index) + "]";
    Bytes name;
    for (const char* p = raw; *p != '\0' && name.size() < 64; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        name += (u >= 0x20 && u < 0x7F) ? *p : '?';
    }
    return name;
}

// Whether the section lies in the segment, as BFD decides it for a section
// with contents and a size (ELF_SECTION_IN_SEGMENT): a TLS section only in
// PT_TLS, any other only in PT_LOAD; its file bytes and its addresses
// within the segment's.
bool InSegment(const GElf_Shdr& sh, const GElf_Phdr& ph) {
    const bool tls = (sh.sh_flags & SHF_TLS) != 0;
    if (!((ph.p_type == PT_LOAD && !tls) || (ph.p_type == PT_TLS && tls))) return false;
    return sh.sh_offset >= ph.p_offset && Within(sh.sh_offset - ph.p_offset, sh.sh_size, ph.p_filesz) &&
           sh.sh_addr >= ph.p_vaddr && Within(sh.sh_addr - ph.p_vaddr, sh.sh_size, ph.p_memsz);
}

// The load address objcopy gives the section: from the first segment that
// holds it, its physical address plus the section's place in the segment's
// file bytes; else its own address. A file whose loaded segments all have
// physical address 0 (some linkers write that) keeps the sections' own.
std::uint64_t LoadAddress(const GElf_Shdr& sh, const std::vector<GElf_Phdr>& phdrs) {
    bool anyPaddr = false;
    int loads = 0;
    for (const GElf_Phdr& ph : phdrs) {
        if (ph.p_paddr != 0) {
            anyPaddr = true;
            break;
        }
        if (ph.p_type == PT_LOAD && ph.p_memsz != 0) ++loads;
    }
    if (!anyPaddr && loads > 1) return sh.sh_addr;
    for (const GElf_Phdr& ph : phdrs)
        if (InSegment(sh, ph)) return ph.p_paddr + (sh.sh_offset - ph.p_offset);
    return sh.sh_addr;
}

// What the bytes at the file's start tell before libelf reads it.
ElfResult CheckIdent(BytesView head, std::uint64_t size) {
    if (size < EI_NIDENT) return Corrupt("the ELF header is cut short (" + std::to_string(size) + " bytes)");
    const auto cls = static_cast<unsigned char>(head[EI_CLASS]);
    const auto data = static_cast<unsigned char>(head[EI_DATA]);
    if (cls != ELFCLASS32 && cls != ELFCLASS64) return Corrupt("unknown ELF class " + std::to_string(cls));
    if (data != ELFDATA2LSB && data != ELFDATA2MSB) return Corrupt("unknown byte order " + std::to_string(data));
    if (static_cast<unsigned char>(head[EI_VERSION]) != EV_CURRENT) return Corrupt("unknown ELF version");
    const std::uint64_t need = cls == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr);
    if (size < need)
        return Corrupt("the ELF header is cut short (" + std::to_string(size) + " of " + std::to_string(need) +
                       " bytes)");
    return {};
}

ElfResult LibelfFailed(BytesView what) {
    const char* msg = elf_errmsg(-1);
    return Corrupt(Bytes(what) + (msg != nullptr ? ": " + Bytes(msg) : Bytes()));
}

// Only a linked executable has its sections at the addresses they run at.
ElfResult CheckType(unsigned type) {
    switch (type) {
        case ET_EXEC: return {};
        case ET_REL: return Refused(ElfError::NotAProgram, "an unlinked object file: link it first");
        case ET_DYN:
            return Refused(ElfError::NotAProgram,
                           "a shared object or position-independent executable, which cannot be loaded at fixed "
                           "addresses: link it with -no-pie or a linker script");
        case ET_CORE: return Refused(ElfError::NotAProgram, "a core dump, not a program");
        default: return Refused(ElfError::NotAProgram, "ELF file type " + std::to_string(type) + " is not a program");
    }
}

// An allocated section with contents, found before its bytes are read.
struct Found {
    Elf_Scn* scn;
    GElf_Shdr sh;
    Bytes name;
    std::uint64_t lma;
};

// The ELF header and the program headers, each table checked against the
// file first.
ElfResult Headers(Elf* e, std::uint64_t size, GElf_Ehdr& eh, std::vector<GElf_Phdr>& phdrs, std::size_t& shstrndx) {
    if (elf_kind(e) != ELF_K_ELF) return LibelfFailed("not an ELF object");
    const int cls = gelf_getclass(e);
    if (gelf_getehdr(e, &eh) == nullptr) return LibelfFailed("unreadable ELF header");
    const std::uint64_t phent = cls == ELFCLASS32 ? sizeof(Elf32_Phdr) : sizeof(Elf64_Phdr);
    const std::uint64_t shent = cls == ELFCLASS32 ? sizeof(Elf32_Shdr) : sizeof(Elf64_Shdr);
    // A count from the file is checked against the file before it is
    // multiplied: a hostile count would wrap around.
    auto table = [size](std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) {
        return count <= size / entrySize && Within(offset, count * entrySize, size);
    };
    // The tables as the header declares them (with many sections or
    // segments the count is in section 0, which must be there): libelf
    // quietly reads fewer when they do not fit.
    const std::uint64_t phDeclared = eh.e_phnum == PN_XNUM ? 0 : eh.e_phnum;
    const std::uint64_t shDeclared = eh.e_shnum == 0 && eh.e_shoff != 0 ? 1 : eh.e_shnum;
    if (phDeclared > 0 && eh.e_phentsize != phent)
        return Corrupt("program headers of " + std::to_string(eh.e_phentsize) + " bytes, not " + std::to_string(phent));
    if (shDeclared > 0 && eh.e_shentsize != shent)
        return Corrupt("section headers of " + std::to_string(eh.e_shentsize) + " bytes, not " + std::to_string(shent));
    if (!table(eh.e_phoff, phDeclared, phent)) return Corrupt("the program headers lie outside the file");
    if (!table(eh.e_shoff, shDeclared, shent)) return Corrupt("the section headers lie outside the file");

    std::size_t phnum = 0, shnum = 0;
    if (elf_getphdrnum(e, &phnum) != 0) return LibelfFailed("unreadable program headers");
    if (elf_getshdrnum(e, &shnum) != 0) return LibelfFailed("unreadable section headers");
    if (elf_getshdrstrndx(e, &shstrndx) != 0) return LibelfFailed("unreadable section name table");
    if (phnum < phDeclared || !table(eh.e_phoff, phnum, phent))
        return Corrupt("the program headers lie outside the file");
    if (shnum < eh.e_shnum || !table(eh.e_shoff, shnum, shent))
        return Corrupt("the section headers lie outside the file");

    phdrs.resize(phnum);
    for (std::size_t i = 0; i < phnum; ++i)
        if (gelf_getphdr(e, static_cast<int>(i), &phdrs[i]) == nullptr)
            return LibelfFailed("unreadable program header");
    if (ElfResult r = CheckType(eh.e_type); !r) return r;
    return {};
}

// The sections a kit loads, with their load addresses.
ElfResult LoadedSections(Elf* e, std::uint64_t size, std::size_t shstrndx, const std::vector<GElf_Phdr>& phdrs,
                         std::vector<Found>& found) {
    std::uint64_t total = 0;
    for (Elf_Scn* scn = elf_nextscn(e, nullptr); scn != nullptr; scn = elf_nextscn(e, scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) == nullptr) return LibelfFailed("unreadable section header");
        if ((sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_type == SHT_NOBITS || sh.sh_type == SHT_NULL || sh.sh_size == 0)
            continue;
        Bytes name = NameOf(e, shstrndx, sh, elf_ndxscn(scn));
        if (!Within(sh.sh_offset, sh.sh_size, size)) return Corrupt("section " + name + " lies outside the file");
        if ((sh.sh_flags & SHF_COMPRESSED) != 0) return Corrupt("section " + name + " is compressed");
        const std::uint64_t lma = LoadAddress(sh, phdrs);
        total += sh.sh_size;  // each within the file: no overflow
        if (total > kMaxLoadBytes)
            return {ElfError::TooLarge,
                    "more than " + std::to_string(kMaxLoadBytes >> 20) + " MB to load, more than a kit holds", 0};
        found.push_back({scn, sh, std::move(name), lma});
    }
    if (found.empty())
        return {ElfError::NothingToLoad, "nothing to load: the ELF file has no allocated section with contents", 0};
    return {};
}

// The loadable pieces of an ELF file libelf has opened, sorted by load
// address, and its entry point.
ElfResult Pieces(Elf* e, std::uint64_t size, std::vector<Piece>& pieces, std::uint64_t& entry) {
    GElf_Ehdr eh;
    std::vector<GElf_Phdr> phdrs;
    std::size_t shstrndx = 0;
    if (ElfResult r = Headers(e, size, eh, phdrs, shstrndx); !r) return r;
    entry = eh.e_entry;
    std::vector<Found> found;
    if (ElfResult r = LoadedSections(e, size, shstrndx, phdrs, found); !r) return r;

    // objcopy writes in load address order; sections at one address stay in
    // the file's order. Judged on the headers, before a byte of contents is
    // read: sections laid over each other cost nothing.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.lma < b.lma; });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        total += found[i].sh.sh_size;
        if (i == 0) continue;
        const Found& a = found[i - 1];
        const Found& b = found[i];
        if (b.lma - a.lma < a.sh.sh_size)
            return Corrupt("sections " + a.name + " and " + b.name + " overlap at " + Hex(b.lma));
    }
    // Two hex digits a byte at the least.
    if (2 * total > kMaxRecordBytes) return TooManyRecords();
    for (Found& f : found) {
        Elf_Data* d = elf_rawdata(f.scn, nullptr);
        if (d == nullptr || d->d_size != f.sh.sh_size || d->d_buf == nullptr)
            return LibelfFailed("section " + f.name + " cannot be read");
        pieces.push_back({f.lma, std::move(f.name), BytesView(static_cast<const char*>(d->d_buf), d->d_size)});
    }
    return {};
}

// The kit's records carry 32-bit addresses at most.
ElfResult CheckAddresses(const std::vector<Piece>& pieces, std::uint64_t entry, RecordFormat format) {
    const char* carrier = format == RecordFormat::SRecord ? "S-records carry" : "Intel HEX carries";
    for (const Piece& p : pieces) {
        if (p.lma > kTop32 || p.data.size() - 1 > kTop32 - p.lma)
            return {ElfError::AddressTooHigh,
                    "section " + p.name + " loads at " + Hex(p.lma) + ".." + Hex(p.lma + (p.data.size() - 1)) +
                        ", above " + Hex(kTop32) + ", the highest address " + carrier,
                    0};
    }
    if (entry > kTop32)
        return {ElfError::AddressTooHigh,
                "the entry point " + Hex(entry) + " lies above " + Hex(kTop32) + ", the highest address " + carrier, 0};
    return {};
}

constexpr char kDigits[] = "0123456789ABCDEF";

void PutHex(Bytes& out, unsigned byte) {
    out += kDigits[(byte >> 4) & 15];
    out += kDigits[byte & 15];
}

// One S-record: type digit, the address in as many bytes as the type has
// (the low ones), the data, the checksum, CR LF.
void SRecord(Bytes& out, int type, std::uint64_t address, BytesView data) {
    const int addrLen = (type == 3 || type == 7) ? 4 : (type == 2 || type == 8) ? 3 : 2;
    out += 'S';
    out += static_cast<char>('0' + type);
    const unsigned count = static_cast<unsigned>(addrLen + data.size() + 1);
    unsigned sum = count;
    PutHex(out, count);
    for (int i = addrLen - 1; i >= 0; --i) {
        const unsigned b = static_cast<unsigned>(address >> (8 * i)) & 0xFF;
        sum += b;
        PutHex(out, b);
    }
    for (char c : data) {
        const auto b = static_cast<unsigned char>(c);
        sum += b;
        PutHex(out, b);
    }
    PutHex(out, ~sum & 0xFF);
    out += "\r\n";
}

// One Intel HEX record: count, 16-bit address, type, data, checksum, CR LF.
void IntelRecord(Bytes& out, unsigned address, unsigned type, BytesView data) {
    out += ':';
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + address + type;
    PutHex(out, static_cast<unsigned>(data.size()));
    PutHex(out, address >> 8);
    PutHex(out, address);
    PutHex(out, type);
    for (char c : data) {
        const auto b = static_cast<unsigned char>(c);
        sum += b;
        PutHex(out, b);
    }
    PutHex(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += "\r\n";
}

// As objcopy: one record type for the whole file, the narrowest that holds
// the highest address loaded; the end record carries the entry point in
// that width.
// False past the bound on the records' text.
bool SRecords(const std::vector<Piece>& pieces, std::uint64_t entry, BytesView header, Bytes& out) {
    std::uint64_t top = 0;
    for (const Piece& p : pieces) top = std::max(top, p.lma + (p.data.size() - 1));
    const int type = top <= 0xFFFF ? 1 : top <= 0xFFFFFF ? 2 : 3;
    out.reserve(RecordRoom(pieces));
    SRecord(out, 0, 0, header.substr(0, kHeaderMax));
    for (const Piece& p : pieces)
        for (std::size_t at = 0; at < p.data.size(); at += kPerRecord) {
            SRecord(out, type, p.lma + at, p.data.substr(at, kPerRecord));
            if (out.size() > kMaxRecordBytes) return false;
        }
    SRecord(out, 10 - type, entry, {});
    return out.size() <= kMaxRecordBytes;
}

// As objcopy: below 1 MB a segment base (type 02), above it a linear base
// (type 04, after a segment base of 0 if one was set); no record crosses a
// 64 KB boundary; the entry point as CS:IP (03) below 1 MB, else linear
// (05), none when it is 0.
// False past the bound on the records' text.
bool IntelHex(const std::vector<Piece>& pieces, std::uint64_t entry, Bytes& out) {
    out.reserve(RecordRoom(pieces));
    std::uint64_t segbase = 0, extbase = 0;
    for (const Piece& p : pieces) {
        std::uint64_t where = p.lma;
        BytesView rest = p.data;
        while (!rest.empty()) {
            std::size_t now = std::min(rest.size(), kPerRecord);
            if (where > segbase + extbase + 0xFFFF) {
                char base[2];
                if (extbase == 0 && where <= 0xFFFFF) {
                    segbase = where & 0xF0000;
                    base[0] = static_cast<char>(segbase >> 12);
                    base[1] = 0;
                    IntelRecord(out, 0, 2, BytesView(base, 2));
                } else {
                    if (segbase != 0) {
                        base[0] = base[1] = 0;
                        IntelRecord(out, 0, 2, BytesView(base, 2));
                        segbase = 0;
                    }
                    extbase = where & 0xFFFF0000;
                    base[0] = static_cast<char>(extbase >> 24);
                    base[1] = static_cast<char>(extbase >> 16);
                    IntelRecord(out, 0, 4, BytesView(base, 2));
                }
            }
            const auto rec = static_cast<unsigned>(where - (extbase + segbase));
            if (rec + now > 0xFFFF) now = 0x10000 - rec;
            IntelRecord(out, rec, 0, rest.substr(0, now));
            if (out.size() > kMaxRecordBytes) return false;
            where += now;
            rest.remove_prefix(now);
        }
    }
    if (entry != 0) {
        char start[4];
        if (entry <= 0xFFFFF) {
            start[0] = static_cast<char>((entry & 0xF0000) >> 12);
            start[1] = 0;
            start[2] = static_cast<char>(entry >> 8);
            start[3] = static_cast<char>(entry);
            IntelRecord(out, 0, 3, BytesView(start, 4));
        } else {
            for (int i = 0; i < 4; ++i) start[i] = static_cast<char>(entry >> (24 - 8 * i));
            IntelRecord(out, 0, 5, BytesView(start, 4));
        }
    }
    IntelRecord(out, 0, 1, {});
    return out.size() <= kMaxRecordBytes;
}

// Closes what libelf opened, on every way out.
struct ElfHandle {
    Elf* e = nullptr;
    ~ElfHandle() {
        if (e != nullptr) elf_end(e);
    }
};

ElfResult Records(Elf* e, std::uint64_t size, RecordFormat format, BytesView header, RecordText& out) {
    std::vector<Piece> pieces;
    std::uint64_t entry = 0;
    if (ElfResult r = Pieces(e, size, pieces, entry); !r) return r;
    if (ElfResult r = CheckAddresses(pieces, entry, format); !r) return r;
    const bool made =
        format == RecordFormat::SRecord ? SRecords(pieces, entry, header, out.text) : IntelHex(pieces, entry, out.text);
    if (!made) {
        out = {};
        return TooManyRecords();
    }
    out.lines = static_cast<int>(std::count(out.text.begin(), out.text.end(), '\n'));
    return {};
}

bool LibelfReady() {
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    return ready;
}

}  // namespace

bool HasElfMagic(BytesView head) { return head.size() >= 4 && head.substr(0, 4) == BytesView(ELFMAG, SELFMAG); }

bool IsElfFile(const Bytes& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool elf = IsElfFile(fd);
    ::close(fd);
    return elf;
}

bool IsElfFile(int fd) {
    struct stat sb {};
    char head[SELFMAG];
    ssize_t n = -1;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        do n = ::pread(fd, head, sizeof head, 0);
        while (n < 0 && errno == EINTR);
    }
    return n == SELFMAG && HasElfMagic(BytesView(head, SELFMAG));
}

ElfResult ElfImageRecords(BytesView image, RecordFormat format, BytesView header, RecordText& out) {
    out = {};
    if (!LibelfReady()) return Corrupt("libelf refuses to start");
    if (ElfResult r = CheckIdent(image, image.size()); !r) return r;
    // libelf takes the image as writable; it gets a copy of its own.
    Bytes copy(image);
    ElfHandle h{elf_memory(copy.data(), copy.size())};
    if (h.e == nullptr) return LibelfFailed("libelf cannot read it");
    return Records(h.e, copy.size(), format, header, out);
}

ElfResult ElfFileRecords(const Bytes& path, RecordFormat format, BytesView header, RecordText& out) {
    out = {};
    if (!LibelfReady()) return Corrupt("libelf refuses to start");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {ElfError::Unreadable, std::strerror(errno), errno};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return ElfFileRecords(fd, format, header, out);
}

ElfResult ElfFileRecords(int fd, RecordFormat format, BytesView header, RecordText& out) {
    out = {};
    if (!LibelfReady()) return Corrupt("libelf refuses to start");
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return {ElfError::Unreadable, std::strerror(errno), errno};
    if (!S_ISREG(sb.st_mode)) return {ElfError::Unreadable, "not a regular file", EINVAL};
    const auto size = static_cast<std::uint64_t>(sb.st_size);
    char head[EI_NIDENT] = {};
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return {ElfError::Unreadable, std::strerror(errno), errno};
    // Fewer bytes than asked for: the file ends there.
    const auto got = static_cast<std::uint64_t>(n);
    if (ElfResult r = CheckIdent(BytesView(head, got), got < EI_NIDENT ? got : size); !r) return r;
    // Read, not mapped: a file cut while it is read is a read error here,
    // not a fault in the program.
    ElfHandle h{elf_begin(fd, ELF_C_READ, nullptr)};
    if (h.e == nullptr) return LibelfFailed("libelf cannot read it");
    return Records(h.e, size, format, header, out);
}

}  // namespace pilotrix
