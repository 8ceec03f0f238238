#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "platform/io_result.h"

namespace pilotrix {

// A program file's size; only a regular file that can be read is one (a
// directory cannot be read, a FIFO would block and /dev/zero never ends).
// Measured through a descriptor open for reading.
IoResult MeasureProgramFile(int fd, std::int64_t& size);

// The run time's input/output error: it ends the handler that hit it and is
// shown by the general error report as "I/O-Fehler N". Opening returns an
// IoResult instead, which the caller tests.
struct IoError {
    int code;  // errno
};

// A text file opened for reading or writing line by line, with its own
// buffer. Lines written end in CR LF. Reading follows the program file
// rules: a line ends at CR, at CR LF or at a lone LF, Ctrl+Z ends the file.
class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    const Bytes& Path() const { return path_; }
    // Bytes written but not yet taken by the disk.
    std::size_t Pending() const { return writing_ ? buf_.size() : 0; }
    // Bytes of lines that could not be kept since the file was opened, and
    // how many lines they were (a line kept in the buffer for a later try
    // is not among them).
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t DroppedLines() const { return droppedLines_; }

    // Create anew, truncate; regular files only (anything else: EINVAL).
    // noFollow: a symbolic link at the path is refused (ELOOP) instead of
    // truncating the file it points to.
    IoResult Rewrite(const Bytes& path, bool noFollow = false);
    IoResult Reset(const Bytes& path);  // open for reading
    // Reads from a descriptor already open for reading, which it takes
    // over (Close closes it); `path` names what it reads.
    void Reset(const Bytes& path, int fd);
    // Reads `fd` from its first byte without moving its offset, and leaves
    // it open at Close: the descriptor stays its owner's, who may read it
    // alongside (pread) and closes it after this file is closed.
    void ReadShared(const Bytes& path, int fd);
    // Writes what is buffered and closes; toDisk: and waits until the disk
    // has it (a file about to be renamed and kept). Throws IoError when the
    // file is not open, or when the buffer cannot be written (the file then
    // stays open for another try), or when the system cannot confirm the
    // data (a network file system, a quota: the file is closed all the same).
    void Close(bool toDisk = false);

    void WriteLine(BytesView line);  // throws IoError
    // A line still coming may go to the disk ahead of its WriteLine, at the
    // place it will have, so that a long line is not written all at once
    // when it ends. WriteAhead writes what the line holds beyond what went
    // ahead already, once that is at least `step` bytes: `piece` is the
    // line from its byte `from` on, which must not lie beyond what went
    // ahead. KeepAhead says that only the line's first `bytes` are still as
    // they went (a backspace, a new line). The next WriteLine must be that
    // line: it writes only the rest, and may be given the line from `from`
    // on once that much went ahead. Close without it leaves the file at its
    // last whole line. Errors here are left to WriteLine.
    static constexpr std::size_t kAheadStep = 1u << 20;
    void WriteAhead(BytesView piece, std::size_t from = 0, std::size_t step = kAheadStep);
    void KeepAhead(std::size_t bytes) { ahead_ = std::min(ahead_, bytes); }
    void WriteLine(BytesView piece, std::size_t from);  // throws IoError
    // How much of the coming line went ahead, and how much of that can be
    // read back (a file opened for writing only cannot).
    std::size_t Ahead() const { return writing_ ? ahead_ : 0; }
    std::size_t HeldAhead() const { return readable_ ? Ahead() : 0; }
    // The coming line's bytes [at, at + n), which went ahead; false when
    // they are not all on the disk or cannot be read.
    bool ReadAhead(std::size_t at, char* out, std::size_t n) const;
    // Hands what is buffered to the disk now; throws IoError (what the disk
    // refused stays buffered).
    void Flush();
    // Throws IoError on a read failure.
    bool Eof();
    // The next line, without its end. A line longer than maxLine is not
    // read to its end: what it returns then is maxLine bytes and one more,
    // and LineTooLong() says so.
    Bytes ReadLine(std::size_t maxLine = SIZE_MAX - 1);
    bool LineTooLong() const { return tooLong_; }
    // Bytes of the file read as lines so far, line ends included; and
    // whether what ends the file is a Ctrl+Z rather than its last byte.
    std::uint64_t Position() const { return readEnd_ - (buf_.size() - pos_); }
    bool AtCtrlZ();

private:
    void flush();
    bool fill();
    int peek();

    int fd_ = -1;
    bool writing_ = false;
    bool shared_ = false;    // ReadShared: read with pread, never closed here
    bool readable_ = false;  // written, and open for reading too
    Bytes path_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool atEnd_ = false;
    bool tooLong_ = false;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedLines_ = 0;
    std::uint64_t readEnd_ = 0;   // where the reading descriptor stands
    std::uint64_t written_ = 0;   // where the descriptor stands
    std::size_t ahead_ = 0;       // of the coming line, on the disk behind the buffer
    std::uint64_t aheadEnd_ = 0;  // how far bytes written ahead may reach; 0: none
    void dropStaleAhead();
    void writeLine(BytesView line);
    void drop(std::size_t bytes);
};

}  // namespace pilotrix
