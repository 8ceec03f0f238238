#pragma once
#include <termios.h>

#include "platform/serial_port.h"

namespace pilotrix {

// The settings a device had before the port changed them, given back when
// the port lets it go, as terminal programs do: the next program (a shell
// on the line, stty) finds the line as it was.
class SavedLine {
public:
    // Read before anything is changed on the device; a device that cannot
    // say keeps nothing to give back.
    void Take(int fd);
    // Waits for what is still queued for the line, then sets the saved
    // settings; silent when the device is gone.
    void GiveBack(int fd, int outputTimeoutMs, const LineSettings& line);
    bool Holds() const { return held_; }

private:
    termios saved_{};
    bool held_ = false;
};

// Waits while the driver's output queue shrinks, until it is empty (true)
// or has not shrunk for outputTimeoutMs, or twice the queue's wire time
// plus 2 s have passed (false).
bool DrainOutput(int fd, int outputTimeoutMs, const LineSettings& line);

}  // namespace pilotrix
