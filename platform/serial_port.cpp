/*
 * Maps the port enums to baud rates, environment names and device paths; the baud table must keep
 * the order of ComPortSpeed.
 */
#include "platform/serial_port.h"

#include <cstdlib>
#include <string>

namespace pilotrix {

int BaudOf(ComPortSpeed s) {
    static constexpr int kBauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    return kBauds[static_cast<int>(s)];
}

Bytes EnvironmentNameOf(ComPortNumber p) { return "PILOTRIX_COM" + std::to_string(static_cast<int>(p) + 1); }

Bytes DeviceFromEnvironment(ComPortNumber p) {
    const char* v = std::getenv(EnvironmentNameOf(p).c_str());
    return v ? Bytes(v) : Bytes();
}

Bytes DeviceForPort(ComPortNumber p, const Bytes& chosen) {
    // A variable set to nothing counts as unset. With no choice either, COM3 (value 2) becomes
    // /dev/ttyS2.
    if (Bytes env = DeviceFromEnvironment(p); !env.empty()) return env;
    if (!chosen.empty()) return chosen;
    return "/dev/ttyS" + std::to_string(static_cast<int>(p));
}

}  // namespace pilotrix
