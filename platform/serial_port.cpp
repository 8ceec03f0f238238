#include "platform/serial_port.h"

#include <cstdlib>
#include <string>

namespace pilotrix {

int BaudOf(ComPortSpeed s) {
    static constexpr int kBauds[] = {110, 300, 600, 1200, 2400, 4800, 9600,
                                     14400, 19200, 38400, 56000, 57600, 115200};
    return kBauds[static_cast<int>(s)];
}

Bytes DeviceForPort(ComPortNumber p, const Bytes& chosen) {
    const int n = static_cast<int>(p) + 1;
    const std::string var = "PILOTRIX_COM" + std::to_string(n);
    if (const char* v = std::getenv(var.c_str()); v && *v) return v;
    if (!chosen.empty()) return chosen;
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace pilotrix
