#include "core/main_form.h"
#include "serial/com_menu.h"
#include "serial/port_devices.h"

namespace pilotrix {

void TMainForm::COMPort1Click() {
    if (!st_.ComDialogReady || !comMenu_) {
        Status(0, "COM menu not available yet");
        return;
    }
    comMenu_->ShowModal();
    if (st_.ComDialogAccepted && st_.ComDevicesChanged) {
        st_.ComDevicesChanged = false;
        std::string error;
        PortDevices keep;
        for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = st_.ComDevices[i];
        if (!st_.PortsConfFile.empty() && !WritePortsConf(st_.PortsConfFile, keep, error))
            Status(3, "COM devices not kept: " + error);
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
