#include <string>

#include "core/main_form.h"

namespace pilotrix {

Bytes TMainForm::PortLabel() const {
    Bytes label = "COM" + std::to_string(static_cast<int>(port_.ComPort()) + 1);
    const Bytes dev = port_.DeviceName();
    if (!dev.empty()) label += " (" + dev + ")";
    return label;
}

void TMainForm::JobFailed(int status, BytesView line) {
    if (life_.ending) return;  // after a signal only its status counts
    if (!job_.Fail(status)) return;
    if (!line.empty()) desktop_.ErrorLine("pilotrix: " + Bytes(line));
    StepsJobFailed(status, line);
    // A script waits for the program: with -C nothing may wait for a click.
    if (st_.CloseAfterDownload && !life_.closed) QuitBtnClick();
}

}  // namespace pilotrix
