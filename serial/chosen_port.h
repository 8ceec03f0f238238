#pragma once
#include <functional>
#include <string>

#include "platform/device_port.h"
#include "platform/event_loop.h"
#include "serial/net_port.h"
#include "serial/posix_serial_port.h"

namespace pilotrix {

// The port the device text chooses at each open: a network port for
// "rfc2217://" and "tcp://", the termios adapter for any other. It keeps
// the settings and hands them to the chosen one, whose events it raises as
// its own.
class ChosenPort final : public DevicePort {
public:
    using DiagnosticHandler = std::function<void(const std::string&)>;

    explicit ChosenPort(EventLoop& loop);
    ChosenPort(const ChosenPort&) = delete;
    ChosenPort& operator=(const ChosenPort&) = delete;

    IoResult OpenPort() override;
    void ClosePort() override { active().ClosePort(); }
    bool IsPortOpen() const override { return active().IsPortOpen(); }
    int SendBytes(const char* data, int count) override {
        active().SetOutputTimeout(OutputTimeout());
        return active().SendBytes(data, count);
    }
    void SetDTRLine(bool on) override { active().SetDTRLine(on); }
    Bytes DeviceName() const override { return active().DeviceName(); }
    bool AwaitingDevice() const override { return active().AwaitingDevice(); }

    void SetOnDiagnostic(const DiagnosticHandler& h);
    PosixSerialPort& Local() { return local_; }
    NetPort& Net() { return net_; }
    bool NetChosen() const { return netChosen_; }

protected:
    void settingsChanged() override;
    void pollingDelayChanged() override;
    void receiveHoldChanged() override;
    void deviceChanged() override;

private:
    DevicePort& active() { return netChosen_ ? static_cast<DevicePort&>(net_) : local_; }
    const DevicePort& active() const { return netChosen_ ? static_cast<const DevicePort&>(net_) : local_; }
    void handOver(DevicePort& to);

    PosixSerialPort local_;
    NetPort net_;
    bool netChosen_ = false;
};

}  // namespace pilotrix
