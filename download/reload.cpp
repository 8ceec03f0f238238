#include "core/main_form.h"

namespace pilotrix {

void TMainForm::FileReloadClick() {
    // Reload starts a download of CurrentFile without the file dialog; the
    // sequencer that carries it out arrives with the download subsystem.
}

void TMainForm::Timer1Timer() {
    if (st_.DownloadState != 0) {
        Beep();
        Status(0, "No response from Starterkit ... !");
        st_.DownloadState = 0;
    }
    timer1_.SetEnabled(false);
    Focus();
}

}  // namespace pilotrix
