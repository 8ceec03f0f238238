/*
 * Makes a local and a network port act as one. OpenPort picks between them and hands over the kept
 * settings; until the next pick, changes go only to the active port, and events from both are
 * raised as this port's own.
 */
#include "serial/chosen_port.h"

namespace pilotrix {

ChosenPort::ChosenPort(EventLoop& loop) : local_(loop), net_(loop) {
    for (DevicePort* p : {static_cast<DevicePort*>(&local_), static_cast<DevicePort*>(&net_)}) {
        p->SetOnReceiveData([this](SerialPort&, const char* data, int size) { raiseReceive(data, size); });
        p->SetOnLineLost([this](SerialPort&) { raiseLineLost(); });
        p->SetOnLineBack([this](SerialPort&) { raiseLineBack(); });
    }
}

void ChosenPort::SetOnDiagnostic(const DiagnosticHandler& h) {
    local_.SetOnDiagnostic(h);
    net_.SetOnDiagnostic(h);
}

void ChosenPort::handOver(DevicePort& to) {
    to.SetComPort(ComPort());
    for (int i = 0; i < 4; ++i) {
        const auto p = static_cast<ComPortNumber>(i);
        to.SetComPortDevice(p, ComPortDevice(p));
    }
    to.SetSettings(Settings());
    to.SetEnableDTROnOpen(EnableDTROnOpen());
    to.SetOutputTimeout(OutputTimeout());
    to.SetComPortPollingDelay(ComPortPollingDelay());
    to.HoldReceive(ReceiveHeld());
}

IoResult ChosenPort::OpenPort() {
    // An open port is left alone: choosing again could switch active() away from it, and ClosePort
    // would then miss it.
    if (IsPortOpen()) return {};
    netChosen_ = IsNetDevice(DeviceForPort(ComPort(), ComPortDevice(ComPort())));
    // active() follows netChosen_, so this must come after the choice.
    handOver(active());
    return active().OpenPort();
}

void ChosenPort::settingsChanged() {
    active().SetSettings(Settings());
    active().SetEnableDTROnOpen(EnableDTROnOpen());
}

void ChosenPort::pollingDelayChanged() { active().SetComPortPollingDelay(ComPortPollingDelay()); }

void ChosenPort::receiveHoldChanged() { active().HoldReceive(ReceiveHeld()); }

void ChosenPort::deviceChanged() {
    // A new device of the other kind does not switch ports here; that waits for the next open.
    DevicePort& to = active();
    to.SetComPort(ComPort());
    for (int i = 0; i < 4; ++i) {
        const auto p = static_cast<ComPortNumber>(i);
        to.SetComPortDevice(p, ComPortDevice(p));
    }
}

}  // namespace pilotrix
