#pragma once
#include "platform/serial_port.h"

namespace pilotrix {

// A port that hands everything on to another one, for what watches the line
// on the way (the trace, the line monitor, the benchmarks): it tells its
// hooks, the inner port does the work and keeps every setting, so each
// setting reaches it exactly as often as it is set and none is copied here.
class ForwardingPort : public SerialPort {
public:
    explicit ForwardingPort(SerialPort& inner);

    IoResult OpenPort() override;
    void ClosePort() override;
    bool IsPortOpen() const override { return in_.IsPortOpen(); }
    int SendBytes(const char* data, int count) override;
    void SetDTRLine(bool on) override;
    Bytes DeviceName() const override { return in_.DeviceName(); }

    void SetComPort(ComPortNumber p) override { in_.SetComPort(p); }
    ComPortNumber ComPort() const override { return in_.ComPort(); }
    void SetComPortDevice(ComPortNumber p, BytesView device) override { in_.SetComPortDevice(p, device); }
    Bytes ComPortDevice(ComPortNumber p) const override { return in_.ComPortDevice(p); }
    void SetSettings(const LineSettings& s) override;
    LineSettings Settings() const override { return in_.Settings(); }
    void SetEnableDTROnOpen(bool on) override { in_.SetEnableDTROnOpen(on); }
    bool EnableDTROnOpen() const override { return in_.EnableDTROnOpen(); }
    void SetOutputTimeout(int ms) override { in_.SetOutputTimeout(ms); }
    int OutputTimeout() const override { return in_.OutputTimeout(); }
    void SetComPortPollingDelay(int ms) override { in_.SetComPortPollingDelay(ms); }
    int ComPortPollingDelay() const override { return in_.ComPortPollingDelay(); }
    void HoldReceive(bool on) override;
    bool ReceiveHeld() const override { return in_.ReceiveHeld(); }

    void SetOnReceiveData(ReceiveHandler h) override { handlers_.SetReceive(std::move(h)); }
    void SetOnLineLost(LineHandler h) override { handlers_.SetLost(std::move(h)); }
    bool AwaitingDevice() const override { return in_.AwaitingDevice(); }
    void SetOnLineBack(LineHandler h) override { handlers_.SetBack(std::move(h)); }

protected:
    SerialPort& Inner() const { return in_; }
    // What happened, told before it is passed on (after, for the results).
    virtual void Received(BytesView) {}
    virtual void Handled(BytesView) {}  // after the receiver had it
    virtual void Lost() {}
    virtual void Back() {}
    virtual void Opened(const IoResult&) {}
    virtual void Closing() {}                            // only when open
    virtual void Sending(BytesView) {}                   // only when open
    virtual void Sent(int /*count*/, int /*result*/) {}  // only when open
    virtual void Dtr(bool /*on*/) {}                     // only when open
    virtual void LineSettingsChanged() {}
    virtual void HoldChanged() {}  // after the inner port took the change

private:
    SerialPort& in_;
    PortHandlers handlers_;
};

}  // namespace pilotrix
