#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "serial/port_devices.h"

namespace pilotrix {

// The COM devices the user chose, kept across runs in `confFile` (empty:
// not kept), unlike every other setting.
struct ComDeviceChoice {
    PortDevices devices;
    std::string confFile;
    bool changed = false;  // by the dialog, not yet written
    // What could not be used in `confFile` when it was read, for panel 3.
    std::vector<std::string> problems;
};

// The serial link's own state beyond the port's: the device choice, and
// whether the line was lost under the handlers now under way. Those send
// nothing more, also when the device is back before they end: what they had
// left was meant for the old line.
class LinkState {
public:
    ComDeviceChoice choice;

    // The line was lost in this busy period of the handlers.
    void Lost(std::uint64_t period) { lostIn_ = period; }
    bool SendsDropped(std::uint64_t period) const { return lostIn_ == period; }

private:
    std::uint64_t lostIn_ = ~std::uint64_t{0};
};

}  // namespace pilotrix
