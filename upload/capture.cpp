#include <cerrno>
#include <string>

#include "core/main_form.h"
#include "platform/cp1252.h"
#include "platform/file_places.h"
#include "upload/capture_state.h"
#include "upload/rename.h"

namespace pilotrix {

namespace {

Bytes CaptureFileName(const Bytes& programPath) { return CaptureFolder(programPath) + "/prxtmp.txt"; }

}  // namespace

void TMainForm::UploadClick() {
    st_.Uploading = true;
    st_.UploadBytes = 0;
    view_.SetEnabled(Ctl::Upload, false);
    view_.SetEnabled(Ctl::Uploadsetting1, false);
    st_.UploadFileName = CaptureFileName(desktop_.ProgramPath());
    Status(3, "file:" + PathText(st_.UploadFileName));
    Status(0, "Uploading - ESC aborts !");
    // The capture's name is fixed and its folder may be shared: a link
    // placed there must not make us truncate another file.
    if (!st_.UploadFile.Rewrite(st_.UploadFileName, true)) {
        st_.Uploading = false;
        view_.SetEnabled(Ctl::Upload, true);
        view_.SetEnabled(Ctl::Uploadsetting1, true);
        Status(3, "File error :" + PathText(st_.UploadFileName));
        Status(0, "Uploading FAILED !");
    }
    capture_->File().Opened();
    Focus();
}

void TMainForm::Uploadfinish() {
    Status(3, PathText(st_.UploadFileName) + " closed");
    st_.Uploading = false;
    bool closed = true;
    // Data lost to a refusing disk: lines dropped on the way, or the rest
    // that the close could not write. Said at the end, with the cause.
    int lost = capture_->LostError();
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
    const Bytes finished = lost != 0 ? "Upload incomplete - I/O-Fehler " + std::to_string(lost) : Bytes("Upload finished");
    if (!closed) {
        // A close that failed on the disk is named in panel 0 below.
        if (lost == 0) Status(3, "upload-file already closed !");
    } else {
        filebox_.SetFilterIndex(5);
        filebox_.SetTitle("rename uploadfile");
        filebox_.SetAction(FileAction::SaveNew);
        // A name that cannot be taken says why and where the data is, and
        // the dialog comes again, until a name is taken or none is chosen.
        while (filebox_.Execute()) {
            const IoResult moved = RenameNoReplace(st_.UploadFileName, filebox_.FileName());
            if (moved) break;
            desktop_.ShowMessage("could not rename upload file !\r" + PathText(filebox_.FileName()) + ": " +
                                 moved.text + "\rThe upload stays in " + PathText(st_.UploadFileName) + ".");
        }
    }
    if (st_.UploadMode == CaptureMode::AutoContinuousActive) {
        st_.UploadMode = CaptureMode::AutoContinuousIdle;
        Status(0, finished);
        Status(3, "Automatic upload (idle)");
        view_.SetEnabled(Ctl::Uploadsetting1, true);
    } else {
        st_.UploadMode = CaptureMode::Manual;
        Status(0, finished);
        Status(3, "Manual upload mode");
        view_.SetEnabled(Ctl::Upload, true);
        view_.SetEnabled(Ctl::Uploadsetting1, true);
    }
    st_.PartialLine.clear();
    view_.Rx().ReplaceLast(" ");
    st_.SendLine.assign(1, '\r');
    SendAndSettle(st_.SendLine, 68);
    SendAndSettle(st_.SendLine, 68);
    Focus();
}

// The automatic capture's start and stop texts are looked for in each
// completed line; a running capture keeps the line.
void TMainForm::CaptureLine(LineBuffer& line) {
    if (!st_.Uploading && IsAutoIdle(st_.UploadMode) && !st_.StartSequence.empty() &&
        line.find(st_.StartSequence) != BytesView::npos) {
        UploadClick();
        st_.UploadMode = st_.UploadMode == CaptureMode::AutoOnceIdle ? CaptureMode::AutoOnceActive
                                                                      : CaptureMode::AutoContinuousActive;
    }

    if (st_.Uploading && IsAutoActive(st_.UploadMode) && !st_.StopSequence.empty() &&
        line.find(st_.StopSequence) != BytesView::npos) {
        capture_->File().WriteLine(line);
        st_.UploadBytes += static_cast<std::int64_t>(line.size());
        Status(0, std::to_string(st_.UploadBytes) + " bytes - found " + st_.StopSequence);
        Uploadfinish();
        line.clear();
    }

    if (st_.Uploading) {
        capture_->File().WriteLine(line);
        st_.UploadBytes += static_cast<std::int64_t>(line.size());
        Status(0, "Uploading " + std::to_string(st_.UploadBytes) + " bytes");
    }
}

void TMainForm::Uploadsetting1Click() {
    if (!st_.UploadDialogReady || !uploadSettings_) {
        Status(0, "dialog not available yet");
        return;
    }
    uploadSettings_->ShowModal();
    switch (st_.UploadMode) {
        case CaptureMode::Manual:
            Status(3, "Manual upload mode");
            view_.SetEnabled(Ctl::Upload, true);
            view_.SetEnabled(Ctl::Uploadsetting1, true);
            break;
        case CaptureMode::AutoOnceIdle:
        case CaptureMode::AutoContinuousIdle:
            st_.StartSequence = st_.DialogStartSequence;
            st_.StopSequence = st_.DialogStopSequence;
            view_.SetEnabled(Ctl::Upload, false);
            Status(3, st_.UploadMode == CaptureMode::AutoOnceIdle ? "Automatic upload (idle)" : "Continous automatic upload (idle)");
            break;
        default:
            break;
    }
}

}  // namespace pilotrix
