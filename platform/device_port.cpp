/*
 * Stores a port's settings and runs the matching hook after the store, so the derived class
 * already reads the new value there.
 */
#include "platform/device_port.h"

namespace pilotrix {

void DevicePort::SetComPort(ComPortNumber p) {
    if (IsPortOpen() && !AwaitingDevice()) return;
    port_ = p;
    deviceChanged();
}

void DevicePort::SetComPortDevice(ComPortNumber p, BytesView device) {
    devices_[static_cast<int>(p)] = Bytes(device);
    deviceChanged();
}

void DevicePort::SetSettings(const LineSettings& s) {
    settings_ = s;
    settingsChanged();
}

void DevicePort::SetComPortPollingDelay(int ms) {
    // An equal value returns early, so the hook runs only on a real change.
    if (ms == pollingDelayMs_) return;
    pollingDelayMs_ = ms;
    pollingDelayChanged();
}

void DevicePort::HoldReceive(bool on) {
    if (on == receiveHeld_) return;
    receiveHeld_ = on;
    receiveHoldChanged();
}

}  // namespace pilotrix
