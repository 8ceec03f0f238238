#include "platform/forwarding_port.h"

namespace pilotrix {

ForwardingPort::ForwardingPort(SerialPort& inner) : in_(inner) {
    in_.SetOnReceiveData([this](SerialPort&, const char* data, int size) {
        const BytesView chunk(data, static_cast<std::size_t>(size));
        Received(chunk);
        raiseReceive(data, size);
        Handled(chunk);
    });
    in_.SetOnLineLost([this](SerialPort&) {
        Lost();
        raiseLineLost();
    });
    in_.SetOnLineBack([this](SerialPort&) {
        Back();
        raiseLineBack();
    });
}

bool ForwardingPort::OpenPort() {
    if (in_.IsPortOpen()) return true;
    push();
    const bool ok = in_.OpenPort();
    Opened(ok);
    return ok;
}

void ForwardingPort::ClosePort() {
    if (in_.IsPortOpen()) Closing();
    in_.ClosePort();
}

int ForwardingPort::SendBytes(const char* data, int count) {
    const bool open = in_.IsPortOpen();
    if (open) Sending(BytesView(data, count > 0 ? static_cast<std::size_t>(count) : 0));
    const int n = in_.SendBytes(data, count);
    if (open) Sent(count, n);
    return n;
}

void ForwardingPort::SetDTRLine(bool on) {
    if (in_.IsPortOpen()) Dtr(on);
    in_.SetDTRLine(on);
}

void ForwardingPort::Remark(BytesView text) {
    Remarked(text);
    in_.Remark(text);
}

void ForwardingPort::settingsChanged() {
    push();
    LineSettingsChanged();
}

void ForwardingPort::receiveHoldChanged() {
    HoldChanged();
    in_.HoldReceive(ReceiveHeld());
}

// Only what differs, and the speed when nothing does: one setter call here
// is one there.
void ForwardingPort::push() {
    const LineSettings& s = Settings();
    const LineSettings was = in_.Settings();
    if (was.dataBits != s.dataBits) in_.SetComPortDataBits(s.dataBits);
    if (was.stopBits != s.stopBits) in_.SetComPortStopBits(s.stopBits);
    if (was.parity != s.parity) in_.SetComPortParity(s.parity);
    if (was.speed != s.speed || s == was) in_.SetComPortSpeed(s.speed);
    in_.SetEnableDTROnOpen(EnableDTROnOpen());
    in_.SetOutputTimeout(OutputTimeout());
    pushDevices();
}

void ForwardingPort::pushDevices() {
    in_.SetComPort(ComPort());
    for (int i = 0; i < 4; ++i) {
        const auto p = static_cast<ComPortNumber>(i);
        in_.SetComPortDevice(p, ComPortDevice(p));
    }
}

}  // namespace pilotrix
