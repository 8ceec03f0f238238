#include "core/main_form.h"

#include <cstring>
#include <string>

#include "platform/stderr_lines.h"

namespace pilotrix {

void TMainForm::AttachDialogs(ModalDialog* info, ModalDialog* com, ModalDialog* upload) {
    infosheet_ = info;
    comMenu_ = com;
    uploadSettings_ = upload;
}

void TMainForm::ReportIoError(const IoError& e) {
    if (ending_) {
        StderrLine("pilotrix: I/O-Fehler " + std::to_string(e.code));
        return;
    }
    const Bytes text = "I/O-Fehler " + std::to_string(e.code);
    // During a -C job the only file read is the program file; no box may
    // wait for a click there.
    if (JobRunning() && st_.CloseAfterDownload) {
        JobFailed(exit_status::kFileRead, st_.CurrentFile + ": " + text + " (" + std::strerror(e.code) + ")");
        return;
    }
    desktop_.ErrorReport(text);
}

void TMainForm::Image1Click() {
    if (st_.InfoReady && infosheet_) infosheet_->ShowModal();
}

void TMainForm::About2Click() { Image1Click(); }

}  // namespace pilotrix
