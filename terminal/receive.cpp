#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "core/main_form.h"

namespace pilotrix {

namespace {

constexpr char kMarker = static_cast<char>(0x85);  // an ellipsis in Windows-1252

enum class ByteClass : unsigned char { Ignore, Append, Beep, Backspace, Tab, CarriageReturn };

constexpr auto kClasses = [] {
    std::array<ByteClass, 256> t{};
    for (int b = 32; b < 256; ++b) t[b] = ByteClass::Append;
    t[7] = ByteClass::Beep;
    t[8] = ByteClass::Backspace;
    t[9] = ByteClass::Tab;
    t[13] = ByteClass::CarriageReturn;
    return t;
}();

}  // namespace

void TMainForm::CommPortDriverReceiveData(SerialPort&, const char* data, int size) {
    if (ending_) return;  // the files are closed; nothing more is handled
    // The handler never runs inside itself: a chunk that arrives while an
    // earlier one is still being handled (a step waits or shows a box), or
    // while held chunks are still being worked off, waits its turn. So no
    // chain of kit bytes nests waits, and the bytes stay in order.
    const bool toJudge = st_.DownloadState != DownloadPhase::Idle;
    if (rxBusy_ || !rxHeld_.empty()) {
        HoldChunk(Bytes(data, static_cast<std::size_t>(size)), toJudge);
        return;
    }
    {
        rxBusy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{rxBusy_};
        RouteChunk(data, size, toJudge);
    }
    WorkOffHeld();
}

void TMainForm::HoldChunk(Bytes chunk, bool toJudge) {
    rxHeldBytes_ += chunk.size();
    rxHeld_.push_back({std::move(chunk), toJudge});
    if (rxHeldBytes_ >= kRxHoldLimit && !port_.ReceiveHeld()) {
        // The device's own buffer keeps the rest until we caught up.
        std::fprintf(stderr, "pilotrix: receive fell behind: %zu bytes held, the port is not read until they are handled\n",
                     rxHeldBytes_);
        port_.HoldReceive(true);
    }
}

// Held chunks, in order, a slice at a time: the rest follows after the
// pending events, so the window answers while a backlog is worked off.
void TMainForm::WorkOffHeld() {
    if (rxBusy_) return;  // the running handler comes back here when done
    {
        rxBusy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{rxBusy_};
        std::size_t budget = kRxSlice;
        const std::int64_t start = loop_.nowMs();
        // A slow build or a busy machine takes longer per byte: the clock
        // ends the slice too.
        while (!rxHeld_.empty() && budget > 0 && !ending_ && loop_.nowMs() - start < kRxSliceMs) {
            HeldChunk h = std::move(rxHeld_.front());
            rxHeld_.pop_front();
            rxHeldBytes_ -= h.bytes.size();
            budget -= std::min(budget, h.bytes.size());
            RouteChunk(h.bytes.data(), static_cast<int>(h.bytes.size()), h.toJudge);
        }
    }
    if (ending_) {
        rxHeld_.clear();
        rxHeldBytes_ = 0;
        return;
    }
    if (port_.ReceiveHeld() && rxHeldBytes_ < kRxHoldLimit / 2) port_.HoldReceive(false);
    if (!rxHeld_.empty() && !rxWorkOffPosted_) {
        rxWorkOffPosted_ = true;
        // The form may be gone when the loop comes to it (a test's program
        // ends while its loop lives on).
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            rxWorkOffPosted_ = false;
            Guard([this] { WorkOffHeld(); });
        });
    }
}

// A chunk goes where the state said when it arrived: an answer that came
// while a download ran but finds it ended (its completion's ESC answered
// with ACK, say) is not judged again; the terminal gets it (and ignores
// an ACK).
void TMainForm::RouteChunk(const char* data, int size, bool toJudge) {
    // The error report opens here, while later chunks are still held.
    try {
        if (toJudge && st_.DownloadState != DownloadPhase::Idle)
            JudgeChunk(data, size);
        else
            ReceiveLines(data, size);
    } catch (const IoError& e) {
        ReportIoError(e);
    }
}

namespace {

// Where the view's line starts: the whole line while it fits, past the
// bound the last half of it.
std::size_t ViewStart(std::size_t size) {
    return size > TMainForm::kRxViewLine ? size - TMainForm::kRxViewLine / 2 : 0;
}

}  // namespace

// The working line lives in PartialLine for the whole chunk, so a chunk
// costs time in proportion to its own length, however long the line grows.
void TMainForm::ReceiveLines(const char* data, int size) {
    ReceiveView& rx = view_.Rx();
    LineBuffer& line = st_.PartialLine;

    if (ViewInUse()) {
        if (rx.Count() == 0) {
            line.clear();
            rxViewFrom_ = 0;
        } else if (rx.Revision() != rxRevision_) {
            line = rx.Last();  // written by someone else: the view is the source
            if (!line.empty()) line.pop_back();
            rxViewFrom_ = 0;
        }
        rxRevision_ = rx.Revision();
    }
    // The part of the line the view already shows (before the marker).
    rxShown_ = line.size();
    const std::size_t startLen = rxShown_;
    rxShownValid_ = ViewInUse() && rx.Count() > 0;

    for (int i = 0; i < size; ++i) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        switch (kClasses[b]) {
            case ByteClass::Append:
                line += static_cast<char>(b);
                break;
            case ByteClass::Beep:
                Beep();
                break;
            case ByteClass::Backspace:
                if (!line.empty()) line.pop_back();
                if (line.size() < rxShown_) rxShown_ = line.size();
                break;
            case ByteClass::Tab:
                line.append(8 - line.size() % 8, ' ');
                break;
            case ByteClass::CarriageReturn:
                CompleteLine(line);
                break;
            case ByteClass::Ignore:
                break;
        }
    }

    // A long line goes to the files while it comes, not all at its end.
    if (st_.Logging) {
        st_.LogFile.KeepAhead(line.Unchanged());
        st_.LogFile.WriteAhead(line);
    }
    if (st_.Uploading) {
        st_.UploadFile.KeepAhead(line.Unchanged());
        st_.UploadFile.WriteAhead(line);
    }
    line.Mark();

    if (!ViewInUse()) {
        rxRevision_ = ~std::uint64_t{0};
        return;
    }
    if (!line.empty()) {
        const bool first = rx.Count() == 0;
        ShowLine(line, BytesView(&kMarker, 1));
        if (first) {
            ++st_.RxLineCount;
            Status(1, std::to_string(st_.RxLineCount) + " lines");
        }
        rx.RepaintNow();
    } else if (rxShownValid_ && startLen > 0) {
        // Backspaces took the whole line away: show it empty, as it is.
        rx.ReplaceLast("");
        rxViewFrom_ = 0;
    }
    rxRevision_ = rx.Revision();
}

// The view's last line becomes the working line's tail, then `end`: changed
// from where it differs while it still shows assembly's line, so a chunk
// costs its own length; written anew otherwise.
void TMainForm::ShowLine(BytesView line, BytesView end) {
    ReceiveView& rx = view_.Rx();
    if (rx.Count() > 0 && rxShownValid_ && rx.Revision() == rxRevision_ && rxViewFrom_ <= rxShown_ &&
        rxShown_ <= line.size() && line.size() - rxViewFrom_ <= kRxViewLine) {
        Bytes tail(line.substr(rxShown_));
        tail += end;
        rx.ReplaceLastTail(rxShown_ - rxViewFrom_, tail);
        return;
    }
    rxViewFrom_ = ViewStart(line.size());
    Bytes shown(line.substr(rxViewFrom_));
    shown += end;
    if (rx.Count() == 0)
        rx.Append(shown);
    else
        rx.ReplaceLast(shown);
}

void TMainForm::WriteKept(TextFile& f, BytesView line, bool& failing) {
    try {
        f.WriteLine(line);
        // The episode ends only when a line has really reached the disk; a
        // line that was merely buffered proves nothing.
        if (f.Pending() == 0) failing = false;
    } catch (const IoError& e) {
        if (&f == &st_.UploadFile && captureError_ == 0) captureError_ = e.code;
        // Shown once per file and episode; the chunk goes on.
        if (!failing) {
            failing = true;
            ReportIoError(e);
        }
    }
    // One timer for both files, armed by the first line left in a buffer:
    // never a write per line.
    if (!quietFlushArmed_ && f.Pending() > 0) {
        quietFlushArmed_ = true;
        quietFlush_->start(kQuietFlushMs);
    }
}

void TMainForm::FlushQuietFiles() {
    quietFlush_->stop();
    quietFlushArmed_ = false;
    auto flush = [this](TextFile& f, bool& failing) {
        if (!f.IsOpen() || f.Pending() == 0) return;
        try {
            f.Flush();
            failing = false;
        } catch (const IoError& e) {
            if (&f == &st_.UploadFile && captureError_ == 0) captureError_ = e.code;
            if (!failing) {
                failing = true;
                ReportIoError(e);
            }
        }
    };
    // What a refusing disk kept is tried again with the next line.
    if (st_.Logging) flush(st_.LogFile, logFailing_);
    if (st_.Uploading) flush(st_.UploadFile, captureFailing_);
}

void TMainForm::CompleteLine(LineBuffer& line) {
    ReceiveView& rx = view_.Rx();
    st_.LogFile.KeepAhead(line.Unchanged());
    st_.UploadFile.KeepAhead(line.Unchanged());

    if (st_.Logging) WriteKept(st_.LogFile, line, logFailing_);

    if (!st_.Uploading && IsAutoIdle(st_.UploadMode) && !st_.StartSequence.empty() &&
        line.find(st_.StartSequence) != BytesView::npos) {
        UploadClick();
        st_.UploadMode = st_.UploadMode == CaptureMode::AutoOnceIdle ? CaptureMode::AutoOnceActive
                                                                  : CaptureMode::AutoContinuousActive;
    }

    if (st_.Uploading && IsAutoActive(st_.UploadMode) && !st_.StopSequence.empty() &&
        line.find(st_.StopSequence) != BytesView::npos) {
        WriteKept(st_.UploadFile, line, captureFailing_);
        st_.UploadBytes += static_cast<std::int64_t>(line.size());
        Status(0, std::to_string(st_.UploadBytes) + " bytes - found " + st_.StopSequence);
        Uploadfinish();
        line.clear();
    }

    if (st_.Uploading) {
        WriteKept(st_.UploadFile, line, captureFailing_);
        st_.UploadBytes += static_cast<std::int64_t>(line.size());
        Status(0, "Uploading " + std::to_string(st_.UploadBytes) + " bytes");
    }

    if (ViewInUse()) {
        ShowLine(line, "");
        rx.Append("");
        ++st_.RxLineCount;
        Status(1, std::to_string(st_.RxLineCount) + " lines");
        if (st_.RxLineCount > st_.RxLineLimit) {
            Status(1, " Limit reached - Buffer cler");
            rx.Clear();
            st_.RxLineCount = 0;
        }
    }
    line.clear();
    // A long line's memory goes back, not kept for the next short ones.
    if (line.capacity() > kRxViewLine) line.release();
    rxViewFrom_ = 0;
    rxShown_ = 0;
    rxShownValid_ = false;
    rxRevision_ = rx.Revision();
}

}  // namespace pilotrix
