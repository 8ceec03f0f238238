#include "core/main_form.h"
#include "serial/com_menu.h"

namespace pilotrix {

void TMainForm::COMPort1Click() {
    if (!st_.ComDialogReady || !comMenu_) {
        Status(0, "COM menu not available yet");
        return;
    }
    comMenu_->ShowModal();
    if (st_.ComDialogAccepted) {
        // Set from the program: the selectors' change handlers do not run.
        view_.SetItemIndex(Ctl::COMsetting, st_.PortIndex);
        view_.SetItemIndex(Ctl::Baudsetting, st_.BaudIndex);
        ApplyPortSettings();
    } else {
        Status(0, "COM settings unchanged");
        Focus();
    }
}

}  // namespace pilotrix
