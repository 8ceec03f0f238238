#include "core/main_form.h"
#include "serial/link_state.h"

namespace pilotrix {

void TMainForm::Send(BytesView bytes) {
    if (life_.ending || subsystems_.link->SendsDropped(frames_.Period())) return;
    port_.SendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

bool TMainForm::LineGone() const { return subsystems_.link->SendsDropped(frames_.Period()) || port_.AwaitingDevice(); }

void TMainForm::NotDone(BytesView step) {
    Status(0, Bytes(step) + " not done: COM port lost");
    desktop_.ErrorLine("pilotrix: " + PortLabel() + ": " + Bytes(step) + " not done: the device was gone");
    Focus();
}

ComDeviceChoice& TMainForm::ComDevices() { return subsystems_.link->choice; }

// The port stays open and silent until Disconnect or until the device is
// back. A running download ends here (download/).
void TMainForm::CommPortLineLost() {
    DownloadLineLost();
    subsystems_.link->Lost(frames_.Period());
    Status(0, "Error: COM port lost - reconnect");
    Beep();
    JobFailed(exit_status::kDeviceGone, "");  // the port has said why
}

// Terminal, log and capture go on as they were. The kit is neither reset
// nor sent anything: it may be in the middle of an upload.
void TMainForm::CommPortLineBack() {
    if (life_.ending) return;
    Status(0, "Reconnected");
}

}  // namespace pilotrix
