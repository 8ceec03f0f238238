#pragma once
#include <termios.h>

#include "platform/serial_port.h"

namespace pilotrix {

// The settings a device had before the port changed them, given back when
// the port lets it go, as terminal programs do: the next program (a shell
// on the line, stty) finds the line as it was. The modem lines are not: the
// open itself raised DTR and RTS, so what it found is the kernel's doing,
// and raising DTR again at the close would pulse the kit's reset line; the
// last close drops them as the restored HUPCL says.
class SavedLine {
public:
    SavedLine() = default;
    SavedLine(const SavedLine&) = delete;
    SavedLine& operator=(const SavedLine&) = delete;
    ~SavedLine();

    // Read before anything is changed on the device; a device that cannot
    // say keeps nothing to give back.
    void Take(int fd);
    // Waits for what is still queued for the line, then sets the saved
    // settings; silent when the device is gone.
    void GiveBack(int fd, int outputTimeoutMs, const LineSettings& line);
    bool Holds() const { return held_; }

private:
    void leaveSlot();

    termios saved_{};
    bool held_ = false;
    int slot_ = -1;  // where GiveBackAllLines finds it; -1 when not there
};

// Every line a port of this process still holds gets its saved settings
// back at once, without waiting for its output. For an end that skips the
// ports' own close (the toolkit's exit(1) when the display is lost, from
// inside its event handling): async-signal-safe, only tcsetattr.
void GiveBackAllLines();

// Waits while the driver's output queue shrinks, until it is empty (true)
// or has not shrunk for outputTimeoutMs, or twice the queue's wire time
// plus 2 s have passed (false).
bool DrainOutput(int fd, int outputTimeoutMs, const LineSettings& line);

}  // namespace pilotrix
