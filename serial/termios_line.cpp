/*
 * Turns the program's line settings into a termios structure, and termios values back into rates
 * and text. MakeTermios builds the raw settings with the rate from SpeedConstant; DescribeLine
 * goes the other way through BaudOfConstant and Describe. A speed for which HasConstant is false
 * gets only a near rate from MakeTermios, so SetExactBaud has to come after those settings are
 * applied to the device, or applying them would replace the exact rate.
 */
#include "serial/termios_line.h"

#include <sys/ioctl.h>

#include <cstdio>

namespace pilotrix {

speed_t SpeedConstant(ComPortSpeed s) {
    switch (s) {
        case ComPortSpeed::br110: return B110;
        case ComPortSpeed::br300: return B300;
        case ComPortSpeed::br600: return B600;
        case ComPortSpeed::br1200: return B1200;
        case ComPortSpeed::br2400: return B2400;
        case ComPortSpeed::br4800: return B4800;
        case ComPortSpeed::br9600: return B9600;
        case ComPortSpeed::br14400: return B19200;
        case ComPortSpeed::br19200: return B19200;
        case ComPortSpeed::br38400: return B38400;
        case ComPortSpeed::br56000: return B57600;
        case ComPortSpeed::br57600: return B57600;
        case ComPortSpeed::br115200: return B115200;
    }
    return B9600;
}

int BaudOfConstant(speed_t c) {
    static constexpr struct {
        speed_t c;
        int baud;
    } kTable[] = {{B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},      {B134, 134},
                  {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},      {B1200, 1200},
                  {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},    {B19200, 19200},
                  {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
    // Constants missing from the table, such as B460800, fall through to -1, which Describe prints
    // as "?".
    for (const auto& e : kTable)
        if (e.c == c) return e.baud;
    return -1;
}

// Goes to the constant and back: br14400 becomes B19200, which reads back as 19200 and no longer
// matches the speed asked for, so the answer is false.
bool HasConstant(ComPortSpeed s) { return BaudOfConstant(SpeedConstant(s)) == BaudOf(s); }

std::string Describe(int baud, tcflag_t cflag) {
    std::string out = baud < 0 ? std::string("?") : std::to_string(baud);
    out += ' ';
    switch (cflag & CSIZE) {
        case CS5: out += '5'; break;
        case CS6: out += '6'; break;
        case CS7: out += '7'; break;
        default: out += '8'; break;
    }
    if (!(cflag & PARENB)) out += 'N';
    else if (cflag & CMSPAR) out += (cflag & PARODD) ? 'M' : 'S';
    else out += (cflag & PARODD) ? 'O' : 'E';
    out += (cflag & CSTOPB) ? '2' : '1';
    return out;
}

bool IsRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK)) == 0 &&
           (t.c_oflag & OPOST) == 0 && (t.c_cflag & CRTSCTS) == 0 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

// Rates without a Bxxx constant go through the kernel's termios2 (BOTHER),
// which glibc does not expose; the layout is the generic one.
#if defined(__linux__) && \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
struct KernelTermios2 {
    unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned int c_ispeed, c_ospeed;
};

// Returns the rate the device reports afterwards, -1 when it cannot tell.
int SetExactBaud(int fd, int baud) {
    constexpr unsigned int kBother = 0010000;
    constexpr unsigned int kCbaud = 0010017;
    constexpr int kIbShift = 16;
    KernelTermios2 t{};
    if (ioctl(fd, _IOR('T', 0x2A, KernelTermios2), &t) != 0) return -1;
    // Both rate fields are cleared, output and input. An input field left at zero makes the kernel
    // use the output rate for receiving too.
    t.c_cflag &= ~(kCbaud | (kCbaud << kIbShift));
    t.c_cflag |= kBother;
    t.c_ispeed = t.c_ospeed = static_cast<unsigned int>(baud);
    if (ioctl(fd, _IOW('T', 0x2B, KernelTermios2), &t) != 0) return -1;
    // Read again because the driver may settle on a rate its clock divider can make, and that is
    // the one to return.
    if (ioctl(fd, _IOR('T', 0x2A, KernelTermios2), &t) != 0) return -1;
    return static_cast<int>(t.c_ospeed);
}
#else
int SetExactBaud(int, int) { return -1; }
#endif

termios MakeTermios(const LineSettings& s) {
    // Starting from all zeros leaves every input, output and local flag off, which is what makes
    // the line raw; only c_cflag, VMIN, VTIME and the speeds are filled in.
    termios t{};
    t.c_cflag = CREAD | CLOCAL | HUPCL;
    switch (s.dataBits) {
        case ComPortDataBits::db5BITS: t.c_cflag |= CS5; break;
        case ComPortDataBits::db6BITS: t.c_cflag |= CS6; break;
        case ComPortDataBits::db7BITS: t.c_cflag |= CS7; break;
        case ComPortDataBits::db8BITS: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
        case ComPortParity::ptNONE: break;
        case ComPortParity::ptODD: t.c_cflag |= PARENB | PARODD; break;
        case ComPortParity::ptEVEN: t.c_cflag |= PARENB; break;
        case ComPortParity::ptMARK: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case ComPortParity::ptSPACE: t.c_cflag |= PARENB | CMSPAR; break;
    }
    // A 16550 sends 1.5 stop bits for CSTOPB with 5 data bits, 2 otherwise.
    if (s.stopBits != ComPortStopBits::sb1BITS) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;  // so that a read of 0 bytes means hang-up
    t.c_cc[VTIME] = 0;
    // Linux keeps the speed in bits of c_cflag, so this must follow the plain assignment to
    // c_cflag above, which would wipe it.
    cfsetispeed(&t, SpeedConstant(s.speed));
    cfsetospeed(&t, SpeedConstant(s.speed));
    return t;
}

std::string DescribeLine(const termios& t) { return Describe(BaudOfConstant(cfgetospeed(&t)), t.c_cflag); }

}  // namespace pilotrix
