#pragma once
#include <array>
#include <string>
#include <vector>

#include "platform/io_result.h"

namespace pilotrix {

// A serial device present on this machine, as the COM settings dialog
// offers it: `label` names the adapter where its link tells it.
struct SerialDeviceEntry {
    std::string path;
    std::string label;
    bool operator==(const SerialDeviceEntry&) const = default;
};

// Where the devices are looked for; tests put folders of their own here.
struct DeviceRoots {
    std::string byId = "/dev/serial/by-id";
    std::string dev = "/dev";
    std::string sysTty = "/sys/class/tty";
};

// The /dev/serial/by-id links first (label "FTDI FT232R USB UART A50285BI
// (ttyUSB0)"), then /dev/ttyUSB*, /dev/ttyACM* and the /dev/ttyS* that have
// a UART behind them (their sysfs type is not 0, "unknown"), each in
// number order.
std::vector<SerialDeviceEntry> ListSerialDevices(const DeviceRoots& roots = {});

// The device of COM1..COM4 chosen in the dialog, kept across runs; an
// empty entry means the default device.
using PortDevices = std::array<std::string, 4>;

// $XDG_CONFIG_HOME/pilotrix/ports.conf, or ~/.config/pilotrix/ports.conf.
std::string PortsConfPath();

// What a ports file assigns, and one line for each thing in it that could
// not be used ("<file>:3: ..."), in file order.
struct PortsConf {
    PortDevices devices;
    std::vector<std::string> problems;
};
// Lines "COMn = path" as people write them: blanks around the `=` and at
// either end, COMn in any case, the path in quotes or not; `#` starts a
// comment line, a later line for the same port wins. A missing file is no
// assignment and no problem.
PortsConf ReadPortsConf(const std::string& file);
// Rewrites the file with these devices: the lines of the ports it has are
// changed in place, the others added; comments and lines it does not know
// stay as they were. Creates the folder when needed.
IoResult WritePortsConf(const std::string& file, const PortDevices& devices);

}  // namespace pilotrix
