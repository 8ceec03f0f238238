#include "core/kept_file.h"

namespace pilotrix {

KeptFile::KeptFile(TextFile& file, const bool& inUse, QuietFlush& quiet, Report report)
    : file_(file), inUse_(inUse), quiet_(quiet), report_(std::move(report)) {
    quiet_.Add(*this);
}

void KeptFile::WriteLine(BytesView line) {
    try {
        file_.WriteLine(line);
        // A line that was merely buffered proves nothing.
        if (file_.Pending() == 0) failing_ = false;
    } catch (const IoError& e) {
        failed(e);  // the chunk goes on
    }
    if (file_.Pending() > 0) quiet_.Arm();
}

void KeptFile::Flush() {
    if (!inUse_ || !file_.IsOpen() || file_.Pending() == 0) return;
    try {
        file_.Flush();
        failing_ = false;
    } catch (const IoError& e) {
        failed(e);
    }
}

void KeptFile::failed(const IoError& e) {
    if (firstError_ == 0) firstError_ = e.code;
    if (failing_) return;
    failing_ = true;
    report_(e);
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
