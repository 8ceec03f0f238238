#pragma once
// A terminal's line settings set the way a person leaves them, and compared
// field by field with what a program left.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>

namespace line_fields {

// What `stty 19200 sane` leaves on a terminal.
inline termios Sane19200(termios t) {
    t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    t.c_cc[VINTR] = 3;
    t.c_cc[VERASE] = 0177;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    return t;
}

inline void ExpectSameLine(const termios& got, const termios& want) {
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
    EXPECT_EQ(cfgetispeed(&got), cfgetispeed(&want));
    EXPECT_EQ(got.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CLOCAL | CREAD),
              want.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CLOCAL | CREAD));
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), want.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_line, want.c_line);
    for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "c_cc[" << i << "]";
}

// The port's own line while it holds the device: raw, at `speed`.
inline void ExpectPortsLine(const termios& t, speed_t speed) {
    EXPECT_EQ(cfgetospeed(&t), speed);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

}  // namespace line_fields
