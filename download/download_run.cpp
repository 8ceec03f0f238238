/*
 * Carries one download's state from the command word's answer to the last line sent. Answer pieces
 * gather in held_ until they can no longer be the start of the word, or the quiet timer releases
 * them. Program text comes in through KeepRecords or KeepChecked before lines are read;
 * ReadRecords then gives the records away, while TakeChecked walks the checked text by an offset.
 */
#include "download/download_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace pilotrix {

namespace {

// Five character times at the line's speed, at least 5 ms: a kit that
// writes its answer a byte at a time is not quiet between the bytes.
int QuietMs(const LineSettings& line) {
    const int dataBits = 5 + static_cast<int>(line.dataBits);
    const int parityBits = line.parity == ComPortParity::ptNONE ? 0 : 1;
    const int stopBits = line.stopBits == ComPortStopBits::sb1BITS ? 1 : 2;
    const int bits = 1 + dataBits + parityBits + stopBits;
    const int baud = std::max(1, BaudOf(line.speed));
    // Rounded up: 10 bits at 9600 baud give 59599 / 9600 = 6 ms; at 115200 the quotient is 1, so
    // the floor of 5 holds.
    return std::max(5, (5 * bits * 1000 + baud - 1) / baud);
}

// The kit's answer as one readable line: control bytes as \r, \n, \xHH.
Bytes Shown(BytesView answer) {
    Bytes out = "\"";
    for (char c : answer.substr(0, 40)) {
        // Unsigned, or a byte from 0x80 up could be negative and pass for a control byte; such
        // bytes go out unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else out += c;
    }
    if (answer.size() > 40) out += "...";
    return out + "\"";
}

}  // namespace

DownloadRun::DownloadRun(EventLoop& loop, std::function<void()> onQuiet) : quiet_(loop, 5, std::move(onQuiet)) {}

std::optional<Bytes> DownloadRun::TakeAnswerPiece(BytesView piece, BytesView word, const LineSettings& line) {
    held_.append(piece);
    quiet_.SetEnabled(false);
    // Only a proper beginning is held: for a word ABCD, AB waits, while ABCD or AX is returned at
    // once.
    if (held_.size() < word.size() && word.substr(0, held_.size()) == held_) {
        quiet_.SetInterval(QuietMs(line));
        quiet_.SetEnabled(true);
        return std::nullopt;
    }
    Bytes answer = std::move(held_);
    held_.clear();
    return answer;
}

std::optional<Bytes> DownloadRun::QuietAnswer() {
    // StopQuiet must come first: a timer still enabled here counts as armed by a newer piece.
    if (quiet_.Enabled() || held_.empty()) return std::nullopt;
    Bytes answer = std::move(held_);
    held_.clear();
    return answer;
}

void DownloadRun::ForgetAnswer() {
    quiet_.SetEnabled(false);
    held_.clear();
}

void DownloadRun::Answered(BytesView answer) { lastAnswer_ = Shown(answer); }

void DownloadRun::KeepRecords(RecordText records) {
    hasRecords_ = true;
    records_ = std::move(records.text);
    recordLines_ = records.lines;
    // Kept apart from the text, since ReadRecords empties records_.
    recordBytes_ = static_cast<std::int64_t>(records_.size());
}

void DownloadRun::ForgetRecords() {
    hasRecords_ = false;
    refused_ = false;
    // The swap frees the memory, which clear() may keep.
    Bytes().swap(records_);
    recordLines_ = 0;
    recordBytes_ = 0;
    hasChecked_ = false;
    Bytes().swap(checked_);
    checkedAt_ = 0;
    checkedLines_ = 0;
}

void DownloadRun::KeepChecked(Bytes lines, int count) {
    hasChecked_ = true;
    checked_ = std::move(lines);
    checkedAt_ = 0;
    checkedLines_ = count;
}

// With "S0\nS1\n" checked, S0 moves checkedAt_ from 0 to 3 and S1 to 6, the end; a mismatch leaves
// it in place.
bool DownloadRun::TakeChecked(BytesView line) {
    const std::size_t end = checked_.find('\n', checkedAt_);
    if (end == Bytes::npos || BytesView(checked_).substr(checkedAt_, end - checkedAt_) != line) return false;
    checkedAt_ = end + 1;
    return true;
}

IoResult DownloadRun::ReadRecords(TextFile& file, const Bytes& path) {
    const int fd = ::memfd_create("pilotrix-records", MFD_CLOEXEC);
    if (fd < 0) return IoResult::Failed(errno, std::strerror(errno));
    std::size_t done = 0;
    while (done < records_.size()) {
        const ssize_t n = ::write(fd, records_.data() + done, records_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, as close may overwrite errno.
            const int e = errno;
            ::close(fd);
            return IoResult::Failed(e, std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // Writing left the offset at the end; reading must start at the first record.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        const int e = errno;
        ::close(fd);
        return IoResult::Failed(e, std::strerror(e));
    }
    Bytes().swap(records_);  // the file holds them now
    file.Reset(path, fd);
    return {};
}

}  // namespace pilotrix
