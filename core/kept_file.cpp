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

void KeptFile::WriteLine(BytesView line) {
    if (failing_) ++unwritten_;
    try {
        file_.WriteLine(line);
        // A line that was merely buffered proves nothing.
        if (file_.Pending() == 0) recovered();
    } catch (const IoError& e) {
        failed(e);  // the chunk goes on
    }
    if (file_.Pending() > 0) quiet_.Arm();
}

void KeptFile::Flush() {
    if (!inUse_ || !file_.IsOpen() || file_.Pending() == 0) return;
    try {
        file_.Flush();
        recovered();
    } catch (const IoError& e) {
        failed(e);
    }
}

void KeptFile::failed(const IoError& e) {
    if (firstError_ == 0) firstError_ = e.code;
    if (!failing_) {
        failing_ = true;
        unwritten_ = 1;
        report_(e);
    }
    show_(label_ + ": " + std::to_string(unwritten_) + (unwritten_ == 1 ? " line" : " lines") + " not written (" +
          std::strerror(e.code) + ")");
}

void KeptFile::recovered() {
    if (!failing_) return;
    failing_ = false;
    unwritten_ = 0;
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
