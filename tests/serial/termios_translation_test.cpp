/*
 * Checks how line settings become a termios structure, how that structure reads back as a short
 * text, and how a COM port number turns into a device path. Tables pair each speed, size, parity
 * and stop setting with the flags expected for it, and the first test walks their full product.
 * The later tests use single rows for what the product leaves out: raw mode, the text form and the
 * environment lookup. No device is opened; the results are compared in memory.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial/posix_serial_port.h"

namespace pilotrix {
namespace {

struct SpeedRow {
    ComPortSpeed speed;
    speed_t constant;
};
// 14400 and 56000 have no constant of their own here and are expected at the next higher one:
// 14400 gives B19200 and 56000 gives B57600. Two settings can therefore share a constant, and the
// speed cannot be turned back into the setting.
const std::vector<SpeedRow> kSpeeds = {
    {ComPortSpeed::br110, B110},      {ComPortSpeed::br300, B300},     {ComPortSpeed::br600, B600},
    {ComPortSpeed::br1200, B1200},    {ComPortSpeed::br2400, B2400},   {ComPortSpeed::br4800, B4800},
    {ComPortSpeed::br9600, B9600},    {ComPortSpeed::br14400, B19200}, {ComPortSpeed::br19200, B19200},
    {ComPortSpeed::br38400, B38400},  {ComPortSpeed::br56000, B57600}, {ComPortSpeed::br57600, B57600},
    {ComPortSpeed::br115200, B115200}};

struct SizeRow {
    ComPortDataBits bits;
    tcflag_t size;
};
// CS5 to CS8 are values of one field, not separate bits, so the test compares the whole CSIZE
// field.
const std::vector<SizeRow> kSizes = {{ComPortDataBits::db5BITS, CS5},
                                     {ComPortDataBits::db6BITS, CS6},
                                     {ComPortDataBits::db7BITS, CS7},
                                     {ComPortDataBits::db8BITS, CS8}};

struct ParityRow {
    ComPortParity parity;
    tcflag_t flags;
    char letter;
};
// CMSPAR makes the parity bit constant: together with PARODD it is mark, without PARODD it is
// space.
const std::vector<ParityRow> kParities = {{ComPortParity::ptNONE, 0, 'N'},
                                          {ComPortParity::ptODD, PARENB | PARODD, 'O'},
                                          {ComPortParity::ptEVEN, PARENB, 'E'},
                                          {ComPortParity::ptMARK, PARENB | PARODD | CMSPAR, 'M'},
                                          {ComPortParity::ptSPACE, PARENB | CMSPAR, 'S'}};

struct StopRow {
    ComPortStopBits stop;
    bool cstopb;
};
// termios has a single stop bit flag, so one and a half and two stop bits both expect CSTOPB.
const std::vector<StopRow> kStops = {
    {ComPortStopBits::sb1BITS, false}, {ComPortStopBits::sb1HALFBITS, true}, {ComPortStopBits::sb2BITS, true}};

// Every combination: each field lands in its own bits, untouched by the others.
TEST(MakeTermios, EveryCombinationSetsItsOwnBits) {
    int combos = 0;
    for (const auto& sp : kSpeeds)
        for (const auto& sz : kSizes)
            for (const auto& pa : kParities)
                for (const auto& st : kStops) {
                    // The initializer is positional: stop bits come before parity, unlike the
                    // nesting of the loops.
                    const LineSettings s{sp.speed, sz.bits, st.stop, pa.parity};
                    const termios t = MakeTermios(s);
                    SCOPED_TRACE(::testing::Message()
                                 << "baud " << BaudOf(sp.speed) << " size " << static_cast<int>(sz.bits) << " parity "
                                 << pa.letter << " stop " << static_cast<int>(st.stop));
                    EXPECT_EQ(cfgetospeed(&t), sp.constant);
                    EXPECT_EQ(cfgetispeed(&t), sp.constant);
                    EXPECT_EQ(t.c_cflag & CSIZE, sz.size);
                    // All three parity flags are masked together, so a flag too many fails as
                    // well: even parity with PARODD left on would read as odd.
                    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), pa.flags);
                    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, st.cstopb);
                    ++combos;
                }
    // 780 combinations; a row added to or removed from a table must change its factor here.
    EXPECT_EQ(combos, 13 * 4 * 5 * 3);
}

TEST(MakeTermios, LineIsRawWithoutFlowControl) {
    // Parity on the line must not bring input checking, marking or stripping with it, so the flags
    // are looked at under each parity.
    for (const auto& pa : kParities) {
        const termios t = MakeTermios(
            LineSettings{ComPortSpeed::br9600, ComPortDataBits::db7BITS, ComPortStopBits::sb1BITS, pa.parity});
        SCOPED_TRACE(pa.letter);
        // The member pointer lets one loop test flags from the input, output, local and control
        // words.
        struct Off {
            tcflag_t termios::*field;
            tcflag_t bits;
            const char* name;
        };
        const Off offs[] = {{&termios::c_iflag, INPCK, "INPCK"},    {&termios::c_iflag, ISTRIP, "ISTRIP"},
                            {&termios::c_iflag, ICRNL, "ICRNL"},    {&termios::c_iflag, INLCR, "INLCR"},
                            {&termios::c_iflag, IGNCR, "IGNCR"},    {&termios::c_iflag, IXON, "IXON"},
                            {&termios::c_iflag, IXOFF, "IXOFF"},    {&termios::c_iflag, IXANY, "IXANY"},
                            {&termios::c_iflag, PARMRK, "PARMRK"},  {&termios::c_iflag, IUCLC, "IUCLC"},
                            {&termios::c_oflag, OPOST, "OPOST"},    {&termios::c_oflag, ONLCR, "ONLCR"},
                            {&termios::c_lflag, ECHO, "ECHO"},      {&termios::c_lflag, ICANON, "ICANON"},
                            {&termios::c_lflag, ISIG, "ISIG"},      {&termios::c_lflag, IEXTEN, "IEXTEN"},
                            {&termios::c_cflag, CRTSCTS, "CRTSCTS"}};
        for (const auto& o : offs) EXPECT_EQ(t.*o.field & o.bits, 0u) << o.name;
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        // With ICANON off, a blocking read returns as soon as one byte is there, and no timer
        // runs.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST(DescribeLine, ReadsBackTheSettings) {
    struct Row {
        LineSettings s;
        const char* text;
    };
    // The text is made from the termios, so one and a half stop bits read back as 2: the third row
    // gives "38400 7E2".
    const Row rows[] = {
        {{ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS, ComPortParity::ptNONE}, "9600 8N2"},
        {{ComPortSpeed::br110, ComPortDataBits::db5BITS, ComPortStopBits::sb1BITS, ComPortParity::ptMARK}, "110 5M1"},
        {{ComPortSpeed::br38400, ComPortDataBits::db7BITS, ComPortStopBits::sb1HALFBITS, ComPortParity::ptEVEN},
         "38400 7E2"},
        {{ComPortSpeed::br115200, ComPortDataBits::db6BITS, ComPortStopBits::sb1BITS, ComPortParity::ptODD},
         "115200 6O1"},
        {{ComPortSpeed::br300, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS, ComPortParity::ptSPACE}, "300 8S1"},
    };
    for (const auto& r : rows) EXPECT_EQ(DescribeLine(MakeTermios(r.s)), r.text);
}

TEST(DeviceForPort, EnvironmentFirstThenTtyS) {
    struct Row {
        ComPortNumber port;
        const char* var;
        const char* value;
        const char* device;
    };
    // An empty variable counts as unset: COM2 with "" falls back to /dev/ttyS1. The ttyS number is
    // one below the COM number.
    const Row rows[] = {
        {ComPortNumber::pnCOM1, "PILOTRIX_COM1", nullptr, "/dev/ttyS0"},
        {ComPortNumber::pnCOM2, "PILOTRIX_COM2", "", "/dev/ttyS1"},
        {ComPortNumber::pnCOM3, "PILOTRIX_COM3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {ComPortNumber::pnCOM4, "PILOTRIX_COM4", nullptr, "/dev/ttyS3"},
        {ComPortNumber::pnCOM4, "PILOTRIX_COM4", "/dev/pts/7", "/dev/pts/7"},
    };
    for (const auto& r : rows) {
        // A null value removes the variable, so a setting inherited from the caller's environment
        // cannot decide the row.
        if (r.value) setenv(r.var, r.value, 1);
        else unsetenv(r.var);
        EXPECT_EQ(DeviceForPort(r.port), r.device) << r.var;
        unsetenv(r.var);
    }
}

}  // namespace
}  // namespace pilotrix
