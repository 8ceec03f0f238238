#pragma once
#include <cstdint>

#include "core/text_file.h"
#include "platform/bytes.h"
#include "platform/io_result.h"

namespace pilotrix {

// The program file of one download, opened once when the download starts:
// whether it is an ELF file, its size when the kit accepts, its line count
// and its lines all come from that one descriptor, so a file put in its
// place meanwhile is not mixed into what the kit gets.
class ProgramFile {
public:
    ProgramFile() = default;
    ~ProgramFile() { Close(); }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // Opens `path`, letting go of the file before. A refusal is kept and
    // said by Measure: the kit hears of the download first, as always.
    void Open(const Bytes& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const Bytes& Path() const { return path_; }

    // Begins with the ELF magic; false when it could not be opened.
    bool IsElf() const;
    // The descriptor, for the ELF reader; -1 when not open.
    int Descriptor() const { return fd_; }
    // Its size now; only a regular file that can be read is a program file.
    // The path must still lead to a file (one put in its place is not read:
    // the download goes on with the file it opened).
    IoResult Measure(std::int64_t& size) const;
    // `file` reads the lines from the first one, alongside this object,
    // which keeps the descriptor: close `file` before this.
    IoResult ReadInto(TextFile& file) const;
    // Lines as `file` would read them (at least one), each no longer than
    // maxLine; 0 when one is longer, on a read error, or when a signal
    // stops the count between two lines.
    int CountLines(std::size_t maxLine) const;

private:
    int fd_ = -1;
    IoResult opened_;
    Bytes path_;
};

}  // namespace pilotrix
