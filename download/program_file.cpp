#include "download/program_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/elf_records.h"
#include "platform/interrupt.h"

namespace pilotrix {

void ProgramFile::Open(const Bytes& path) {
    Close();
    path_ = path;
    // A FIFO must not block the program; on a regular file the flag does nothing.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opened_ = fd_ < 0 ? IoResult::Failed(errno, std::strerror(errno)) : IoResult{};
}

void ProgramFile::Close() {
    if (fd_ >= 0) ::close(fd_);  // read only: nothing is lost whatever close says
    fd_ = -1;
}

bool ProgramFile::IsElf() const { return fd_ >= 0 && IsElfFile(fd_); }

IoResult ProgramFile::Measure(std::int64_t& size) const {
    if (fd_ < 0) return opened_ ? IoResult::Failed(EBADF, std::strerror(EBADF)) : opened_;
    // A file deleted since it was opened is reported as its path says now,
    // as an open of it would be; the descriptor is not the file's name.
    struct stat sb {};
    if (::stat(path_.c_str(), &sb) != 0) {
        const int e = errno;
        return IoResult::Failed(e, std::strerror(e));
    }
    return MeasureProgramFile(fd_, size);
}

IoResult ProgramFile::ReadInto(TextFile& file) const {
    if (fd_ < 0) return opened_ ? IoResult::Failed(EBADF, std::strerror(EBADF)) : opened_;
    file.ReadShared(path_, fd_);
    return {};
}

int ProgramFile::CountLines(std::size_t maxLine) const {
    TextFile f;
    if (!ReadInto(f)) return 0;
    int n = 0;
    try {
        do {
            f.ReadLine(maxLine);
            if (f.LineTooLong() || InterruptRequested()) return 0;
            ++n;
        } while (!f.Eof());
        f.Close();
    } catch (const IoError&) {
        return 0;
    }
    return n;
}

}  // namespace pilotrix
