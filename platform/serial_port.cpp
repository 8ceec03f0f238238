#include "platform/serial_port.h"

namespace pilotrix {

int BaudOf(ComPortSpeed s) {
    static constexpr int kBauds[] = {110, 300, 600, 1200, 2400, 4800, 9600,
                                     14400, 19200, 38400, 56000, 57600, 115200};
    return kBauds[static_cast<int>(s)];
}

}  // namespace pilotrix
