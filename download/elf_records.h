#pragma once
#include <cstdint>

#include "platform/bytes.h"

namespace pilotrix {

// The records a kit loads: S-records (16- and 32-bit kits) or Intel HEX
// (8-bit kit).
enum class RecordFormat { SRecord, IntelHex };

// Why an ELF file gives no records.
enum class ElfError {
    None,
    Unreadable,      // the system refused the file (errno in `code`)
    Corrupt,         // cut short, inconsistent or hostile
    NotAProgram,     // not a linked executable (an object, a shared object, a core dump)
    NothingToLoad,   // no allocated section with contents
    AddressTooHigh,  // an address the kit's records cannot carry
    TooLarge,        // more to load than any kit holds
};

// How reading an ELF file ended: ElfError::None when the records were made,
// else one line that says why, ready to show after the file's name.
struct [[nodiscard]] ElfResult {
    ElfError error = ElfError::None;
    Bytes text;
    int code = 0;  // errno, for Unreadable

    explicit operator bool() const { return error == ElfError::None; }
};

// An ELF file's loadable contents as records, each line ended by CR LF:
// what `objcopy -O srec` or `objcopy -O ihex` writes for the file, except
// the text of the S0 header, which here is `header`.
struct RecordText {
    Bytes text;
    int lines = 0;
};

// Whether the bytes begin with the ELF magic, 0x7F "ELF".
bool HasElfMagic(BytesView head);
// Whether the file at `path` begins with it; false when it cannot be read.
bool IsElfFile(const Bytes& path);
// The same for a descriptor open for reading; its offset stays where it is.
bool IsElfFile(int fd);

// Loaded are the sections that are allocated and have contents, at their
// load addresses, taken from the program headers as GNU objcopy takes them.
// Every offset and size in the file is checked before it is used.
ElfResult ElfFileRecords(const Bytes& path, RecordFormat format, BytesView header, RecordText& out);
// The same for a descriptor open for reading, which stays open.
ElfResult ElfFileRecords(int fd, RecordFormat format, BytesView header, RecordText& out);
ElfResult ElfImageRecords(BytesView image, RecordFormat format, BytesView header, RecordText& out);

// More loadable contents than this is refused: no kit holds it, and its
// records are held in memory.
inline constexpr std::uint64_t kMaxLoadBytes = 64u << 20;

}  // namespace pilotrix
