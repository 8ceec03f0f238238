/*
 * Writes received lines to a file whose disk may refuse them, and reports trouble once per episode
 * instead of once per line. WriteLine and WriteAhead first let catchUp supply any start of the
 * line the file lacks. A write that throws goes to failed(), which opens an episode; a write that
 * leaves nothing pending, or a flush that does not throw, closes it through recovered(). Lines
 * left in the buffer arm QuietFlush, whose timer then calls Flush on the files their constructors
 * registered.
 */
#include "core/kept_file.h"

#include <cstring>
#include <string>

namespace pilotrix {

KeptFile::KeptFile(TextFile& file, const bool& inUse, QuietFlush& quiet, Report report, Bytes label, Show show)
    : file_(file),
      inUse_(inUse),
      quiet_(quiet),
      report_(std::move(report)),
      label_(std::move(label)),
      show_(std::move(show)) {
    quiet_.Add(*this);
}

void KeptFile::WriteLine(const LinePiece& line) {
    file_.KeepAhead(line.unchanged);
    if (line.from > file_.Ahead()) catchUp(line);
    // Read before the write, since the failing write may itself drop lines and those belong to the
    // new episode.
    const std::uint64_t lost = file_.DroppedLines();
    try {
        file_.WriteLine(line.text, line.from);
        // A line that was merely buffered proves nothing.
        if (file_.Pending() == 0) recovered();
    } catch (const IoError& e) {
        failed(e, lost);  // the chunk goes on
    }
    if (file_.Pending() > 0) quiet_.Arm();
}

void KeptFile::WriteAhead(const LinePiece& line) {
    file_.KeepAhead(line.unchanged);
    if (line.from > file_.Ahead()) catchUp(line);
    file_.WriteAhead(line.text, line.from);
}

void KeptFile::catchUp(const LinePiece& line) {
    if (!line.head) return;
    Bytes piece;
    for (std::size_t at = file_.Ahead(); at < line.from; at = file_.Ahead()) {
        piece.resize(std::min(TextFile::kAheadStep, line.from - at));
        if (!line.head->ReadHead(at, piece.data(), piece.size())) return;
        file_.WriteAhead(piece, at, 0);
        // Without progress Ahead() would stay below line.from and the loop would not end.
        if (file_.Ahead() != at + piece.size()) return;  // the disk refused: WriteLine tells
    }
}

void KeptFile::Flush() {
    if (!inUse_ || !file_.IsOpen() || file_.Pending() == 0) return;
    const std::uint64_t lost = file_.DroppedLines();
    try {
        file_.Flush();
        recovered();
    } catch (const IoError& e) {
        failed(e, lost);
    }
}

void KeptFile::failed(const IoError& e, std::uint64_t lostBefore) {
    if (firstError_ == 0) firstError_ = e.code;
    if (!failing_) {
        failing_ = true;
        // Fixed at the episode's first failure, so show() counts from there: 5 dropped before and
        // 8 now reads "3 lines".
        lostBefore_ = lostBefore;
        report_(e);
    }
    show(e.code);
}

void KeptFile::show(int code) {
    const std::uint64_t lost = file_.DroppedLines() - lostBefore_;
    show_(label_ + ": " + std::to_string(lost) + (lost == 1 ? " line" : " lines") + " not written (" +
          std::strerror(code) + ")");
}

void KeptFile::recovered() {
    if (!failing_) return;
    failing_ = false;
    // The empty text brings back the file's own line in the panel.
    show_({});
}

QuietFlush::QuietFlush(EventLoop& loop) : timer_(loop.createTimer([this] { tick(); })) {}

void QuietFlush::Arm() {
    if (armed_) return;
    armed_ = true;
    timer_->start(kMs);
}

void QuietFlush::tick() {
    timer_->stop();
    armed_ = false;
    for (KeptFile* f : files_) f->Flush();
}

}  // namespace pilotrix
