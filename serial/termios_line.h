#pragma once
// The line settings as termios has them: our settings to the kernel's bits
// and speeds and back, for the termios adapter and its tests.
#include <termios.h>

#include <string>

#include "platform/serial_port.h"

namespace pilotrix {

// The bits of c_cflag that make the character frame.
inline constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// The Bxxx constant for a speed (the nearest for those without one), and
// the rate a constant stands for (-1 for none we know).
speed_t SpeedConstant(ComPortSpeed s);
int BaudOfConstant(speed_t c);
// Whether the speed has a Bxxx constant of its own.
bool HasConstant(ComPortSpeed s);
// "9600 8N2" for a rate and the frame bits of c_cflag.
std::string Describe(int baud, tcflag_t cflag);
// No flow control, no translation, no echo, reads return what has arrived.
bool IsRaw(const termios& t);
// Sets a rate without a Bxxx constant (termios2, BOTHER); returns the rate
// the device reports afterwards, -1 when it cannot tell.
int SetExactBaud(int fd, int baud);

// The raw line for these settings: no flow control, no input or output
// translation, no parity checking, reads return what has arrived (VMIN 1).
// 14400 and 56000 baud have no termios constant; they carry the nearest one
// (19200, 57600) and are set exactly where the device allows (BOTHER).
termios MakeTermios(const LineSettings& s);

// The settings a termios structure stands for, as text ("9600 8N2");
// "1.5" stop bits cannot be read back and show as 2.
std::string DescribeLine(const termios& t);

}  // namespace pilotrix
