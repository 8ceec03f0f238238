#pragma once
#include <array>

#include "platform/serial_port.h"

namespace pilotrix {

// What a port that does the work keeps: its settings, each as one value,
// and the program's handlers. A change reaches the device through the
// hooks, which the port implements for an open line.
class DevicePort : public SerialPort {
public:
    Bytes DeviceName() const override { return {}; }
    bool AwaitingDevice() const override { return false; }

    void SetComPort(ComPortNumber p) final;
    ComPortNumber ComPort() const final { return port_; }
    void SetComPortDevice(ComPortNumber p, BytesView device) final;
    Bytes ComPortDevice(ComPortNumber p) const final { return devices_[static_cast<int>(p)]; }

    void SetSettings(const LineSettings& s) final;
    LineSettings Settings() const final { return settings_; }
    void SetEnableDTROnOpen(bool on) final { enableDtrOnOpen_ = on; }
    bool EnableDTROnOpen() const final { return enableDtrOnOpen_; }
    void SetOutputTimeout(int ms) final { outputTimeoutMs_ = ms; }
    int OutputTimeout() const final { return outputTimeoutMs_; }
    void SetComPortPollingDelay(int ms) final;
    int ComPortPollingDelay() const final { return pollingDelayMs_; }
    void HoldReceive(bool on) final;
    bool ReceiveHeld() const final { return receiveHeld_; }

    void SetOnReceiveData(ReceiveHandler h) final { handlers_.SetReceive(std::move(h)); }
    void SetOnLineLost(LineHandler h) final { handlers_.SetLost(std::move(h)); }
    void SetOnLineBack(LineHandler h) final { handlers_.SetBack(std::move(h)); }

protected:
    virtual void settingsChanged() {}
    virtual void pollingDelayChanged() {}
    virtual void receiveHoldChanged() {}
    // The COM number or a chosen device changed.
    virtual void deviceChanged() {}
    void raiseReceive(const char* data, int size) { handlers_.Receive(*this, data, size); }
    void raiseLineLost() { handlers_.Lost(*this); }
    void raiseLineBack() { handlers_.Back(*this); }

private:
    ComPortNumber port_ = ComPortNumber::pnCOM1;
    std::array<Bytes, 4> devices_;
    LineSettings settings_;
    bool enableDtrOnOpen_ = false;
    int outputTimeoutMs_ = 2000;
    int pollingDelayMs_ = 0;
    bool receiveHeld_ = false;
    PortHandlers handlers_;
};

}  // namespace pilotrix
