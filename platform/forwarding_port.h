#pragma once
#include "platform/serial_port.h"

namespace pilotrix {

// A port that hands everything on to another one, for what watches the line
// on the way (the trace, the line monitor, the benchmarks): it tells its
// hooks, the inner port does the work. Each setting reaches the inner port
// once per call here, also when it keeps its value: applied to an open port,
// every one discards pending data and drops DTR, so it must happen exactly
// as often as without the watcher.
class ForwardingPort : public SerialPort {
public:
    explicit ForwardingPort(SerialPort& inner);

    bool OpenPort() override;
    void ClosePort() override;
    bool IsPortOpen() const override { return in_.IsPortOpen(); }
    int SendBytes(const char* data, int count) override;
    void SetDTRLine(bool on) override;
    Bytes DeviceName() const override { return in_.DeviceName(); }
    Bytes OpenFailure() const override { return in_.OpenFailure(); }
    void Remark(BytesView text) override;
    bool AwaitingDevice() const override { return in_.AwaitingDevice(); }

protected:
    SerialPort& Inner() const { return in_; }
    // What happened, told before it is passed on (after, for the results).
    virtual void Received(BytesView) {}
    virtual void Handled(BytesView) {}  // after the receiver had it
    virtual void Lost() {}
    virtual void Back() {}
    virtual void Opened(bool /*ok*/) {}
    virtual void Closing() {}  // only when open
    virtual void Sending(BytesView) {}  // only when open
    virtual void Sent(int /*count*/, int /*result*/) {}  // only when open
    virtual void Dtr(bool /*on*/) {}  // only when open
    virtual void Remarked(BytesView) {}
    virtual void LineSettingsChanged() {}
    virtual void HoldChanged() {}

private:
    void settingsChanged() final;
    void pollingDelayChanged() final { in_.SetComPortPollingDelay(ComPortPollingDelay()); }
    void receiveHoldChanged() final;
    void deviceChanged() final { pushDevices(); }
    void push();
    void pushDevices();

    SerialPort& in_;
};

}  // namespace pilotrix
