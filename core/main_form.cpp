#include "core/main_form.h"

#include <cstring>
#include <string>

#include "platform/stderr_lines.h"

namespace pilotrix {

void TMainForm::ReportIoError(const IoError& e, BytesView file) {
    const Bytes text = "I/O-Fehler " + std::to_string(e.code);
    // The program's own words, then the system's, for whoever reads stderr.
    const Bytes line = (file.empty() ? Bytes() : Bytes(file) + ": ") + text + " (" + std::strerror(e.code) + ")";
    if (life_.ending) {
        StderrLine("pilotrix: " + line);
        return;
    }
    // During a -C job no box may wait for a click; unnamed, the file is the
    // program file, the only one a job reads.
    if (JobRunning() && st_.CloseAfterDownload) {
        JobFailed(exit_status::kFileRead, file.empty() ? st_.CurrentFile + ": " + line : line);
        return;
    }
    if (!file.empty()) desktop_.ErrorLine("pilotrix: " + line);
    desktop_.ErrorReport(text);
}

void TMainForm::Image1Click() {
    if (st_.InfoReady && infosheet_) infosheet_->ShowModal();
}

void TMainForm::About2Click() { Image1Click(); }

}  // namespace pilotrix
