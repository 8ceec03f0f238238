#pragma once
#include <functional>

#include "platform/bytes.h"
#include "platform/io_result.h"

namespace pilotrix {

// The serial port component's values, in the component's own orders.
enum class ComPortNumber { pnCOM1, pnCOM2, pnCOM3, pnCOM4 };
enum class ComPortSpeed {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum class ComPortDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum class ComPortStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum class ComPortParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };

int BaudOf(ComPortSpeed s);

// COMn is the device named by the environment variable PILOTRIX_COMn, else
// the one the user chose (`chosen`), else /dev/ttyS(n-1).
Bytes DeviceForPort(ComPortNumber p, const Bytes& chosen = {});
// The device PILOTRIX_COMn names for the port; empty when it names none.
Bytes DeviceFromEnvironment(ComPortNumber p);
// "PILOTRIX_COM1" for COM1.
Bytes EnvironmentNameOf(ComPortNumber p);

// The line settings, one value: staged by the caller, applied in one step.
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
//
// An interface only: the port that does the work keeps the settings
// (DevicePort); a layer that passes the port on (ForwardingPort) asks it.
// What the program does on the line (a download's steps) is told to
// StepNotes, not to the port.
class SerialPort {
public:
    using ReceiveHandler = std::function<void(SerialPort& sender, const char* data, int size)>;
    using LineHandler = std::function<void(SerialPort& sender)>;
    static constexpr int kInBufSize = 2048;
    static constexpr int kOutBufSize = 2048;

    virtual ~SerialPort() = default;

    // True when open (also when it was open already); otherwise the errno
    // and one line a user can act on, such as "COM1 (/dev/ttyUSB0): cannot
    // open: Permission denied (is your user in group dialout?)".
    virtual IoResult OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual bool IsPortOpen() const = 0;
    virtual int SendBytes(const char* data, int count) = 0;
    virtual void SetDTRLine(bool on) = 0;
    // The device behind the chosen COM port ("" when there is none to name).
    virtual Bytes DeviceName() const = 0;

    // Ignored while open, except while the port awaits its device: then it
    // waits for the device of the new number instead.
    virtual void SetComPort(ComPortNumber p) = 0;
    virtual ComPortNumber ComPort() const = 0;
    // The device the user chose for a COM number; empty for the platform's
    // default. Taken at the next open, or by a port awaiting its device.
    virtual void SetComPortDevice(ComPortNumber p, BytesView device) = 0;
    virtual Bytes ComPortDevice(ComPortNumber p) const = 0;

    // Applied to an open port at once, also when unchanged (which discards
    // pending data and drops DTR and RTS again).
    virtual void SetSettings(const LineSettings& s) = 0;
    virtual LineSettings Settings() const = 0;

    virtual void SetEnableDTROnOpen(bool on) = 0;
    virtual bool EnableDTROnOpen() const = 0;
    virtual void SetOutputTimeout(int ms) = 0;
    virtual int OutputTimeout() const = 0;
    // Setting the value it already has changes nothing.
    virtual void SetComPortPollingDelay(int ms) = 0;
    virtual int ComPortPollingDelay() const = 0;

    // While held, nothing is read from the device (its own buffer keeps
    // what comes, up to its size): the receiver fell behind and releases the
    // hold once it caught up. Receive events already under way still come.
    virtual void HoldReceive(bool on) = 0;
    virtual bool ReceiveHeld() const = 0;

    virtual void SetOnReceiveData(ReceiveHandler h) = 0;
    // The device went away while open (unplugged, the other end closed).
    // Raised once per loss, from the event loop, never inside a send, so the
    // routine that was sending finishes first; the port stays open, silent,
    // until ClosePort.
    virtual void SetOnLineLost(LineHandler h) = 0;
    // After a loss, a port that can watch for its device lets go of it and
    // awaits it (still open, silent): when the device of its COM number
    // appears again, by the same path or a link at that path, it reopens it
    // with the settings it has by then and raises line-back, from the event
    // loop. ClosePort ends the wait.
    virtual bool AwaitingDevice() const = 0;
    virtual void SetOnLineBack(LineHandler h) = 0;
};

// The program's three handlers, as a port keeps them and raises them.
class PortHandlers {
public:
    void SetReceive(SerialPort::ReceiveHandler h) { receive_ = std::move(h); }
    void SetLost(SerialPort::LineHandler h) { lost_ = std::move(h); }
    void SetBack(SerialPort::LineHandler h) { back_ = std::move(h); }
    void Receive(SerialPort& sender, const char* data, int size) const {
        if (receive_ && size > 0) receive_(sender, data, size);
    }
    void Lost(SerialPort& sender) const {
        if (lost_) lost_(sender);
    }
    void Back(SerialPort& sender) const {
        if (back_) back_(sender);
    }

private:
    SerialPort::ReceiveHandler receive_;
    SerialPort::LineHandler lost_, back_;
};

}  // namespace pilotrix
