#pragma once
#include <array>
#include <functional>

#include "platform/bytes.h"

namespace pilotrix {

// The serial port component's values, in the component's own orders.
enum class ComPortNumber { pnCOM1, pnCOM2, pnCOM3, pnCOM4 };
enum class ComPortSpeed {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200
};
enum class ComPortDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum class ComPortStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum class ComPortParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };

int BaudOf(ComPortSpeed s);

// COMn is the device named by the environment variable PILOTRIX_COMn, else
// the one the user chose (`chosen`), else /dev/ttyS(n-1).
Bytes DeviceForPort(ComPortNumber p, const Bytes& chosen = {});

struct LineSettings {
    ComPortSpeed speed = ComPortSpeed::br9600;
    ComPortDataBits dataBits = ComPortDataBits::db8BITS;
    ComPortStopBits stopBits = ComPortStopBits::sb2BITS;
    ComPortParity parity = ComPortParity::ptNONE;
    bool operator==(const LineSettings&) const = default;
};

// The contract the program relies on from the serial port component:
// OpenPort is exclusive and applies every line setting with DTR/RTS off and
// pending data discarded; SendBytes never dispatches events and gives up
// after OutputTimeout ms without progress (returning the negated count);
// received data comes as events on the UI thread, 1..2048 bytes each, in
// arrival order, none while closed. Destruction closes the port.
class SerialPort {
public:
    using ReceiveHandler = std::function<void(SerialPort& sender, const char* data, int size)>;
    static constexpr int kInBufSize = 2048;
    static constexpr int kOutBufSize = 2048;

    virtual ~SerialPort() = default;

    virtual bool OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual bool IsPortOpen() const = 0;
    virtual int SendBytes(const char* data, int count) = 0;
    virtual void SetDTRLine(bool on) = 0;
    // The device behind the chosen COM port ("" when there is none to name).
    virtual Bytes DeviceName() const { return {}; }
    // Why the last OpenPort failed, one line a user can act on, such as
    // "COM1 (/dev/ttyUSB0): cannot open: Permission denied (is your user in
    // group dialout?)"; empty after a successful open.
    virtual Bytes OpenFailure() const { return {}; }
    // A step of the program's own on this line (a download's command sent,
    // an answer judged), for whoever watches the line; nothing is sent.
    virtual void Remark(BytesView /*text*/) {}

    // Ignored while open, except while the port awaits its device: then it
    // waits for the device of the new number instead.
    void SetComPort(ComPortNumber p) {
        if (IsPortOpen() && !AwaitingDevice()) return;
        port_ = p;
        deviceChanged();
    }
    ComPortNumber ComPort() const { return port_; }
    // The device the user chose for a COM number; empty for the platform's
    // default. Taken at the next open, or by a port awaiting its device.
    void SetComPortDevice(ComPortNumber p, BytesView device) {
        devices_[static_cast<int>(p)] = Bytes(device);
        deviceChanged();
    }
    const Bytes& ComPortDevice(ComPortNumber p) const { return devices_[static_cast<int>(p)]; }

    // Applied to an open port at once (which discards pending data and drops
    // DTR and RTS again).
    void SetComPortSpeed(ComPortSpeed v) { settings_.speed = v; settingsChanged(); }
    void SetComPortDataBits(ComPortDataBits v) { settings_.dataBits = v; settingsChanged(); }
    void SetComPortStopBits(ComPortStopBits v) { settings_.stopBits = v; settingsChanged(); }
    void SetComPortParity(ComPortParity v) { settings_.parity = v; settingsChanged(); }
    const LineSettings& Settings() const { return settings_; }

    void SetEnableDTROnOpen(bool on) { enableDtrOnOpen_ = on; }
    bool EnableDTROnOpen() const { return enableDtrOnOpen_; }
    void SetOutputTimeout(int ms) { outputTimeoutMs_ = ms; }
    int OutputTimeout() const { return outputTimeoutMs_; }

    // Setting the value it already has changes nothing.
    void SetComPortPollingDelay(int ms) {
        if (ms == pollingDelayMs_) return;
        pollingDelayMs_ = ms;
        pollingDelayChanged();
    }
    int ComPortPollingDelay() const { return pollingDelayMs_; }

    // While held, nothing is read from the device (its own buffer keeps
    // what comes, up to its size): the receiver fell behind and releases the
    // hold once it caught up. Receive events already under way still come.
    void HoldReceive(bool on) {
        if (on == receiveHeld_) return;
        receiveHeld_ = on;
        receiveHoldChanged();
    }
    bool ReceiveHeld() const { return receiveHeld_; }

    void SetOnReceiveData(ReceiveHandler h) { onReceive_ = std::move(h); }
    // The device went away while open (unplugged, the other end closed).
    // Raised once per loss, from the event loop, never inside a send, so the
    // routine that was sending finishes first; the port stays open, silent,
    // until ClosePort.
    using LineLostHandler = std::function<void(SerialPort& sender)>;
    void SetOnLineLost(LineLostHandler h) { onLineLost_ = std::move(h); }
    // After a loss, a port that can watch for its device lets go of it and
    // awaits it (still open, silent): when the device of its COM number
    // appears again, by the same path or a link at that path, it reopens it
    // with the settings it has by then and raises line-back, from the event
    // loop. ClosePort ends the wait.
    virtual bool AwaitingDevice() const { return false; }
    void SetOnLineBack(LineLostHandler h) { onLineBack_ = std::move(h); }

protected:
    virtual void settingsChanged() {}
    virtual void pollingDelayChanged() {}
    virtual void receiveHoldChanged() {}
    // The COM number or a chosen device changed.
    virtual void deviceChanged() {}
    void raiseReceive(const char* data, int size) {
        if (onReceive_ && size > 0) onReceive_(*this, data, size);
    }
    void raiseLineLost() {
        if (onLineLost_) onLineLost_(*this);
    }
    void raiseLineBack() {
        if (onLineBack_) onLineBack_(*this);
    }

private:
    ComPortNumber port_ = ComPortNumber::pnCOM1;
    std::array<Bytes, 4> devices_;
    LineSettings settings_;
    bool enableDtrOnOpen_ = false;
    int outputTimeoutMs_ = 2000;
    int pollingDelayMs_ = 0;
    bool receiveHeld_ = false;
    ReceiveHandler onReceive_;
    LineLostHandler onLineLost_;
    LineLostHandler onLineBack_;
};

}  // namespace pilotrix
