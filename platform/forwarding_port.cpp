/*
 * Sits between an inner port and the outer handlers: the constructor takes the inner port's three
 * callbacks, and each event runs a hook and then the outer handler, with this object as sender.
 */
#include "platform/forwarding_port.h"

namespace pilotrix {

ForwardingPort::ForwardingPort(SerialPort& inner) : in_(inner) {
    // These lambdas keep this, so the inner port must raise no event once this object is gone.
    in_.SetOnReceiveData([this](SerialPort&, const char* data, int size) {
        const BytesView chunk(data, static_cast<std::size_t>(size));
        Received(chunk);
        handlers_.Receive(*this, data, size);
        Handled(chunk);
    });
    in_.SetOnLineLost([this](SerialPort&) {
        Lost();
        handlers_.Lost(*this);
    });
    in_.SetOnLineBack([this](SerialPort&) {
        Back();
        handlers_.Back(*this);
    });
}

IoResult ForwardingPort::OpenPort() {
    if (in_.IsPortOpen()) return {};
    IoResult r = in_.OpenPort();
    Opened(r);
    return r;
}

void ForwardingPort::ClosePort() {
    if (in_.IsPortOpen()) Closing();
    in_.ClosePort();
}

int ForwardingPort::SendBytes(const char* data, int count) {
    // Read once before the send, so Sending and Sent come as a pair even if the port's state
    // changes meanwhile.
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

void ForwardingPort::SetSettings(const LineSettings& s) {
    in_.SetSettings(s);
    LineSettingsChanged();
}

void ForwardingPort::HoldReceive(bool on) {
    if (on == in_.ReceiveHeld()) return;
    in_.HoldReceive(on);
    HoldChanged();
}

}  // namespace pilotrix
