/*
 * Shows the COM settings dialog and, once it is accepted, saves changed devices, updates the main
 * window's selectors and applies the settings to the port.
 */
#include "core/main_form.h"
#include "platform/cp1252.h"
#include "serial/link_state.h"
#include "serial/port_devices.h"

namespace pilotrix {

void TMainForm::COMPort1Click() {
    if (!st_.ComDialogReady || !comMenu_) {
        Status(0, "COM menu not available yet");
        return;
    }
    comMenu_->ShowModal();
    ComDeviceChoice& choice = subsystems_.link->choice;
    if (st_.ComDialogAccepted && choice.changed) {
        // Cleared before the write, so a failed save is reported once and not tried again until a
        // device changes. Without a file name the choice is simply not saved.
        choice.changed = false;
        if (IoResult kept = choice.confFile.empty() ? IoResult{} : WritePortsConf(choice.confFile, choice.devices);
            !kept)
            Status(3, "COM devices not kept: " + PathText(kept.text));
    }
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
