#include "upload/capture.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/main_form.h"
#include "platform/cp1252.h"
#include "platform/file_places.h"
#include "upload/rename.h"

namespace pilotrix {

namespace {

Bytes CaptureFileName(const Bytes& programPath) { return CaptureFolder(programPath) + "/prxtmp.txt"; }

}  // namespace

void TMainForm::UploadClick() { subsystems_.capture->Start(); }

void TMainForm::Uploadfinish() { subsystems_.capture->Finish(); }

void TMainForm::Uploadsetting1Click() { subsystems_.capture->Settings(); }

UploadCapture::UploadCapture(AppState& st, MainView& view, FileDialog& filebox, Desktop& desktop, QuietFlush& quiet,
                             Hooks hooks)
    : st_(st),
      view_(view),
      filebox_(filebox),
      desktop_(desktop),
      hooks_(std::move(hooks)),
      file_(st.UploadFile, st.Uploading, quiet, hooks_.report, "Upload", [this](BytesView text) {
          status(3, text.empty() ? "file:" + PathText(st_.UploadFileName) : Bytes(text));
      }) {}

void UploadCapture::Start() {
    st_.Uploading = true;
    st_.UploadBytes = 0;
    view_.SetEnabled(Ctl::Upload, false);
    view_.SetEnabled(Ctl::Uploadsetting1, false);
    st_.UploadFileName = CaptureFileName(desktop_.ProgramPath());
    status(3, "file:" + PathText(st_.UploadFileName));
    status(0, "Uploading - ESC aborts !");
    // The capture's name is fixed and its folder may be shared: a link
    // placed there must not make us truncate another file.
    if (!st_.UploadFile.Rewrite(st_.UploadFileName, true)) {
        st_.Uploading = false;
        view_.SetEnabled(Ctl::Upload, true);
        view_.SetEnabled(Ctl::Uploadsetting1, true);
        status(3, "File error :" + PathText(st_.UploadFileName));
        status(0, "Uploading FAILED !");
    }
    file_.Opened();
    view_.SetFocus(Ctl::TxMemo);
}

int UploadCapture::lostError() const {
    if (st_.UploadFile.Dropped() == 0) return 0;
    return file_.FirstError() != 0 ? file_.FirstError() : EIO;
}

void UploadCapture::Finish() {
    status(3, PathText(st_.UploadFileName) + " closed");
    st_.Uploading = false;
    bool closed = true;
    // Data lost to a refusing disk: lines dropped on the way, or the rest
    // that the close could not write. Said at the end, with the cause.
    int lost = lostError();
    try {
        // On the disk before it gets the name it is kept under.
        st_.UploadFile.Close(true);
    } catch (const IoError& e) {
        // Still open: the rest of the buffer could not be written. Closed
        // with an error: the disk may lack some of it, but what it has can
        // still be kept under a name.
        closed = e.code != EBADF && !st_.UploadFile.IsOpen();
        if (e.code != EBADF) lost = e.code;
    }
    const Bytes finished =
        lost != 0 ? "Upload incomplete - I/O-Fehler " + std::to_string(lost) : Bytes("Upload finished");
    if (closed) offerRename();
    else if (lost == 0)
        status(3, "upload-file already closed !");  // a close that failed on the disk is named in panel 0
    const bool continuous = st_.UploadMode == CaptureMode::AutoContinuousActive;
    st_.UploadMode = continuous ? CaptureMode::AutoContinuousIdle : CaptureMode::Manual;
    status(0, finished);
    status(3, continuous ? "Automatic upload (idle)" : "Manual upload mode");
    if (!continuous) view_.SetEnabled(Ctl::Upload, true);
    view_.SetEnabled(Ctl::Uploadsetting1, true);
    hooks_.dropLine();
    st_.SendLine.assign(1, '\r');
    hooks_.sendAndSettle(st_.SendLine, 68);
    hooks_.sendAndSettle(st_.SendLine, 68);
    view_.SetFocus(Ctl::TxMemo);
}

// A name that cannot be taken says why and where the data is, and the
// dialog comes again, until a name is taken or none is chosen.
void UploadCapture::offerRename() {
    filebox_.SetFilterIndex(5);
    filebox_.SetTitle("rename uploadfile");
    filebox_.SetAction(FileAction::SaveNew);
    while (filebox_.Execute()) {
        const IoResult moved = RenameNoReplace(st_.UploadFileName, filebox_.FileName());
        if (moved) return;
        desktop_.ShowMessage("could not rename upload file !\r" + PathText(filebox_.FileName()) + ": " + moved.text +
                             "\rThe upload stays in " + PathText(st_.UploadFileName) + ".");
    }
}

void UploadCapture::Settings() {
    if (!st_.UploadDialogReady || !settings_) {
        status(0, "dialog not available yet");
        return;
    }
    settings_->ShowModal();
    switch (st_.UploadMode) {
        case CaptureMode::Manual:
            status(3, "Manual upload mode");
            view_.SetEnabled(Ctl::Upload, true);
            view_.SetEnabled(Ctl::Uploadsetting1, true);
            break;
        case CaptureMode::AutoOnceIdle:
        case CaptureMode::AutoContinuousIdle:
            st_.StartSequence = st_.DialogStartSequence;
            st_.StopSequence = st_.DialogStopSequence;
            view_.SetEnabled(Ctl::Upload, false);
            status(3, st_.UploadMode == CaptureMode::AutoOnceIdle ? "Automatic upload (idle)"
                                                                  : "Continous automatic upload (idle)");
            break;
        default: break;
    }
}

bool TextInLine::Take(const LinePiece& line, BytesView text) {
    if (text != text_) {
        text_.assign(text);
        Reset();
    }
    if (text_.empty()) return false;
    if (end_ != kNone && end_ > line.unchanged) end_ = kNone;  // a backspace took it
    searched_ = std::min(searched_, line.unchanged);
    const std::size_t overlap = text_.size() - 1;
    const std::size_t at = searched_ > overlap ? searched_ - overlap : 0;
    searched_ = line.size();
    if (end_ != kNone) return true;
    // What assembly let go of, in windows that overlap by the text's length
    // less one, the last one joined to the start of what it holds.
    Bytes window;
    for (std::size_t pos = at; line.head && pos < line.from;) {
        const std::size_t n = std::min(TextFile::kAheadStep + overlap, line.from - pos);
        window.resize(n);
        if (!line.head->ReadHead(pos, window.data(), n)) break;
        if (pos + n == line.from) window.append(line.text.substr(0, overlap));
        found(window, pos);
        if (end_ != kNone || pos + n == line.from) return end_ != kNone;
        pos += n - overlap;
    }
    found(line.text, line.from, at > line.from ? at - line.from : 0);
    return end_ != kNone;
}

void TextInLine::found(BytesView bytes, std::size_t at, std::size_t start) {
    const std::size_t p = bytes.find(text_, start);
    if (p != BytesView::npos) end_ = at + p + text_.size();
}

bool UploadCapture::startArmed() const {
    return !st_.Uploading && IsAutoIdle(st_.UploadMode) && !st_.StartSequence.empty();
}

bool UploadCapture::stopArmed() const {
    return st_.Uploading && IsAutoActive(st_.UploadMode) && !st_.StopSequence.empty();
}

bool UploadCapture::NeedsWholeLine() const {
    return st_.Uploading || (IsAutoIdle(st_.UploadMode) && !st_.StartSequence.empty());
}

// A long line goes to the file while it comes, not all at its end, and is
// searched for the texts as it comes.
void UploadCapture::LineComing(const LinePiece& line) {
    if (startArmed()) start_.Take(line, st_.StartSequence);
    else start_.Reset();
    if (stopArmed()) stop_.Take(line, st_.StopSequence);
    else stop_.Reset();
    if (st_.Uploading) file_.WriteAhead(line);
}

void UploadCapture::write(const LinePiece& line) {
    file_.WriteLine(line);
    st_.UploadBytes += static_cast<std::int64_t>(line.size());
}

// The automatic capture's start and stop texts are looked for in each
// completed line; a running capture keeps the line.
void UploadCapture::LineCompleted(const LinePiece& completed) {
    LinePiece line = completed;
    st_.UploadFile.KeepAhead(line.unchanged);
    if (startArmed() && start_.Take(line, st_.StartSequence)) {
        Start();
        st_.UploadMode = st_.UploadMode == CaptureMode::AutoOnceIdle ? CaptureMode::AutoOnceActive
                                                                     : CaptureMode::AutoContinuousActive;
    }

    if (stopArmed() && stop_.Take(line, st_.StopSequence)) {
        write(line);
        status(0, std::to_string(st_.UploadBytes) + " bytes - found " + st_.StopSequence);
        Finish();  // drops the line
        line = {};
    }

    if (st_.Uploading) {
        write(line);
        status(0, "Uploading " + std::to_string(st_.UploadBytes) + " bytes");
    }
    start_.Reset();
    stop_.Reset();
}

}  // namespace pilotrix
