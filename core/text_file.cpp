#include "core/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pilotrix {

namespace {
constexpr std::size_t kBufSize = 64 * 1024;
constexpr std::size_t kMaxRetained = 4 * 1024 * 1024;
constexpr char kCtrlZ = 0x1A;
}  // namespace

namespace {

IoResult Failed(int e) { return IoResult::Failed(e, std::strerror(e)); }

}  // namespace

IoResult MeasureProgramFile(int fd, std::int64_t& size) {
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return Failed(errno);
    if (S_ISDIR(sb.st_mode)) return Failed(EISDIR);
    if (!S_ISREG(sb.st_mode)) return IoResult::Failed(EINVAL, "not a regular file");
    size = static_cast<std::int64_t>(sb.st_size);
    return {};
}

TextFile::~TextFile() {
    if (fd_ < 0) return;
    try {
        Close();
    } catch (const IoError&) {
        // Destruction at program end has nobody left to tell.
        if (fd_ >= 0 && !shared_) ::close(fd_);
    }
}

IoResult TextFile::Rewrite(const Bytes& path, bool noFollow) {
    // Only a regular file is written: a FIFO or a device would block the
    // program or take the lines elsewhere. The open does not wait (a FIFO
    // without a reader fails at once) and truncates only once it is known
    // to be a regular file. Open for reading too where that is allowed, so
    // that a long line that went ahead can be read back instead of kept in
    // memory; a file we may only write is written all the same.
    const int flags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    bool readable = true;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
    }
    if (fd < 0) return Failed(errno);
    struct stat sb;
    int e = ::fstat(fd, &sb) != 0 ? errno : !S_ISREG(sb.st_mode) ? EINVAL : 0;
    if (!e && ::ftruncate(fd, 0) != 0) e = errno;
    if (!e && ::fcntl(fd, F_SETFL, 0) != 0) e = errno;
    if (e) {
        ::close(fd);
        return Failed(e);
    }
    if (fd_ >= 0 && !shared_) ::close(fd_);
    fd_ = fd;
    writing_ = true;
    shared_ = false;
    readable_ = readable;
    dropped_ = 0;
    droppedLines_ = 0;
    written_ = 0;
    ahead_ = 0;
    aheadEnd_ = 0;
    path_ = path;
    buf_.clear();
    pos_ = 0;
    atEnd_ = false;
    return {};
}

IoResult TextFile::Reset(const Bytes& path) {
    // A FIFO must not block the program; on a regular file the flag does nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    Reset(path, fd);
    return {};
}

void TextFile::Reset(const Bytes& path, int fd) {
    if (fd_ >= 0 && !shared_) ::close(fd_);
    fd_ = fd;
    writing_ = false;
    shared_ = false;
    readable_ = false;
    ahead_ = 0;
    aheadEnd_ = 0;
    path_ = path;
    buf_.clear();
    pos_ = 0;
    readEnd_ = 0;
    atEnd_ = false;
}

void TextFile::ReadShared(const Bytes& path, int fd) {
    Reset(path, fd);
    shared_ = true;
}

void TextFile::Close(bool toDisk) {
    if (fd_ < 0) throw IoError{EBADF};
    int e = 0;
    if (writing_) {
        flush();
        ahead_ = 0;
        dropStaleAhead();
        if (toDisk) {
            int r;
            do r = ::fsync(fd_);
            while (r != 0 && errno == EINTR);
            // A special file has nothing to wait for.
            if (r != 0 && errno != EINVAL && errno != EROFS) e = errno;
        }
    }
    // The descriptor is gone whatever close says; an error here (a network
    // file system, a quota) means the data may not have reached the disk.
    if (!shared_ && ::close(fd_) != 0 && errno != EINTR && e == 0) e = errno;
    fd_ = -1;
    shared_ = false;
    buf_.clear();
    pos_ = 0;
    if (e != 0) throw IoError{e};
}

void TextFile::Flush() {
    if (fd_ < 0 || !writing_) throw IoError{EBADF};
    flush();
}

void TextFile::flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
        ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            buf_.erase(0, done);
            written_ += done;
            throw IoError{e};
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += done;
    buf_.clear();
}

// Bytes written ahead that no line has taken go: the file ends where its
// lines end (the buffer's included).
void TextFile::dropStaleAhead() {
    if (aheadEnd_ == 0) return;
    const std::uint64_t end = written_ + buf_.size();
    if (aheadEnd_ > end && ::ftruncate(fd_, static_cast<off_t>(end)) != 0) return;  // tried again later
    aheadEnd_ = 0;
}

void TextFile::WriteAhead(BytesView piece, std::size_t from, std::size_t step) {
    if (fd_ < 0 || !writing_ || from > ahead_ || from + piece.size() < ahead_ + std::max<std::size_t>(step, 1)) return;
    const std::uint64_t start = written_ + buf_.size();
    while (ahead_ < from + piece.size()) {
        ssize_t n = ::pwrite(fd_, piece.data() + (ahead_ - from), from + piece.size() - ahead_,
                             static_cast<off_t>(start + ahead_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ahead_ += static_cast<std::size_t>(n);
    }
    aheadEnd_ = std::max(aheadEnd_, start + ahead_);
}

bool TextFile::ReadAhead(std::size_t at, char* out, std::size_t n) const {
    if (fd_ < 0 || !writing_ || !readable_ || at + n > ahead_) return false;
    const std::uint64_t start = written_ + buf_.size() + at;
    for (std::size_t done = 0; done < n;) {
        ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(start + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

void TextFile::WriteLine(BytesView line) { WriteLine(line, 0); }

void TextFile::WriteLine(BytesView piece, std::size_t from) {
    if (fd_ < 0 || !writing_) throw IoError{EBADF};
    std::size_t ahead = std::min(ahead_, from + piece.size());
    ahead_ = 0;
    if (ahead > 0) {
        // The line's start is on the disk right behind the buffered lines:
        // they go first, then the rest of the line behind its start. When
        // that fails, the whole line follows the buffer as usual; a line
        // whose start is held only there cannot, and is lost.
        int e = 0;
        try {
            flush();
        } catch (const IoError& err) {
            e = err.code;
        }
        if (e == 0 && ::lseek(fd_, static_cast<off_t>(written_ + ahead), SEEK_SET) < 0) e = errno;
        if (e != 0 && from > 0) {
            drop(from + piece.size() + 2);
            dropStaleAhead();
            throw IoError{e};
        }
        if (e != 0) ahead = 0;
        written_ += ahead;
    }
    // What did not go ahead of the start (nothing held it) is missing.
    piece.remove_prefix(std::min(piece.size(), ahead > from ? ahead - from : 0));
    writeLine(piece);
    dropStaleAhead();
}

void TextFile::drop(std::size_t bytes) {
    dropped_ += bytes;
    ++droppedLines_;
}

void TextFile::writeLine(BytesView line) {
    // What a refusing disk has not taken stays buffered for the next try,
    // up to a bound; past it a line cannot be kept.
    if (buf_.size() >= kMaxRetained) {
        try {
            flush();
        } catch (const IoError&) {
            drop(line.size() + 2);
            throw;
        }
    }
    if (line.size() < kBufSize) {
        buf_.append(line);
        buf_.append("\r\n");
        if (buf_.size() >= kBufSize) flush();
        return;
    }
    // A long line goes to the disk from where it lies: a copy in the buffer
    // would double it (a kit's line without CR can be as long as the kit
    // likes). What the disk refuses of it stays buffered within the bound.
    std::size_t done = 0;
    int e = 0;
    try {
        flush();
    } catch (const IoError& err) {
        e = err.code;
    }
    while (e == 0 && done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) e = errno;
        else done += static_cast<std::size_t>(n);
    }
    written_ += done;
    if (e == 0) {
        buf_.append("\r\n");
        return;
    }
    if (buf_.size() + (line.size() - done) + 2 <= kMaxRetained) {
        buf_.append(line.substr(done));
        buf_.append("\r\n");
    } else {
        drop(line.size() - done + 2);
    }
    throw IoError{e};
}

bool TextFile::fill() {
    if (atEnd_) return false;
    buf_.erase(0, pos_);
    pos_ = 0;
    std::size_t old = buf_.size();
    buf_.resize(old + kBufSize);
    for (;;) {
        ssize_t n = shared_ ? ::pread(fd_, buf_.data() + old, kBufSize, static_cast<off_t>(readEnd_))
                            : ::read(fd_, buf_.data() + old, kBufSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            buf_.resize(old);
            throw IoError{e};
        }
        buf_.resize(old + static_cast<std::size_t>(n));
        readEnd_ += static_cast<std::uint64_t>(n);
        if (n == 0) atEnd_ = true;
        return n > 0;
    }
}

int TextFile::peek() {
    if (pos_ >= buf_.size() && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

bool TextFile::AtCtrlZ() {
    if (fd_ < 0 || writing_) throw IoError{EBADF};
    return peek() == kCtrlZ;
}

bool TextFile::Eof() {
    if (fd_ < 0 || writing_) throw IoError{EBADF};
    int c = peek();
    return c < 0 || c == kCtrlZ;
}

Bytes TextFile::ReadLine(std::size_t maxLine) {
    if (fd_ < 0 || writing_) throw IoError{EBADF};
    Bytes line;
    tooLong_ = false;
    for (;;) {
        if (pos_ >= buf_.size() && !fill()) return line;
        const std::size_t start = pos_;
        // One byte past the bound is enough to know the line is too long.
        // (Counted as room left, so that a bound near SIZE_MAX cannot wrap.)
        const std::size_t limit = pos_ + std::min(buf_.size() - pos_, maxLine - line.size() + 1);
        while (pos_ < limit && buf_[pos_] != '\r' && buf_[pos_] != '\n' && buf_[pos_] != kCtrlZ) ++pos_;
        line.append(buf_, start, pos_ - start);
        if (line.size() > maxLine) {
            tooLong_ = true;
            return line;
        }
        if (pos_ >= buf_.size()) continue;
        if (buf_[pos_] == kCtrlZ) return line;  // Ctrl+Z stays: Eof() sees it
        // CR, CR LF or a lone LF (as Linux tools write) end the line.
        if (buf_[pos_++] == '\r' && peek() == '\n') ++pos_;
        return line;
    }
}

}  // namespace pilotrix
