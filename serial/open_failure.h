#pragma once
#include <sys/types.h>

#include <string>

#include "platform/bytes.h"

namespace pilotrix {

// Why a serial device could not be opened, in words a user can act on.
enum class OpenFault { NoDevice, PermissionDenied, InUse, NotSerial, Other };

// The fault an errno stands for at open (or at the exclusive lock, EBUSY /
// EWOULDBLOCK, or at the first terminal call, ENOTTY).
OpenFault OpenFaultOf(int err);

// The program that holds `device`, as "minicom, pid 4242": the owner of its
// flock(2) lock, else (an exclusive flag alone) the first process that has
// it open; empty when none can be seen (processes of other users are not
// readable). `procRoot` stands in for /proc in tests.
std::string DeviceHolder(const std::string& device, const std::string& procRoot = "/proc");

// The user's account is in `group` but this login session is not (the user
// joined it since): a new login fixes it.
bool SessionLacksGroup(const std::string& group);

// This process has `group` already: joining it is no advice.
bool SessionHasGroup(const std::string& group);

// The reason after "cannot open: ": "No such device", "Permission denied (is
// your user in group dialout?)", "In use by another program (minicom, pid
// 4242)", "Not a serial device", or the system's text for anything else.
// `group` is the device's group (for the hint), `holder` as DeviceHolder
// (empty: "cannot tell which"); sessionLacksGroup as SessionLacksGroup,
// sessionHasGroup as SessionHasGroup.
std::string OpenFailureReason(int err, const std::string& group, const std::string& holder,
                              bool sessionLacksGroup = false, bool sessionHasGroup = false);

// The whole line: "COM1 (/dev/ttyUSB0): cannot open: <reason>", reading the
// device's group and holder from the system.
std::string DescribeOpenFailure(int comNumber, const std::string& device, int err);

}  // namespace pilotrix
