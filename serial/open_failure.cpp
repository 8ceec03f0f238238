#include "serial/open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace pilotrix {

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// realpath with a null buffer allocates its result with malloc, hence free as the deleter. A path
// that cannot be resolved comes back unchanged, so DeviceHolder still has a name to compare.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
    return p ? std::string(p.get()) : path;
}

std::string LinkTarget(const std::string& link) {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string's length must come from n.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// stat follows links, so a by-id link gives the group of the node behind it. Empty when the node
// is gone or its group id has no name.
std::string GroupOf(const std::string& device) {
    struct stat sb {};
    if (::stat(device.c_str(), &sb) != 0) return {};
    if (const group* g = ::getgrgid(sb.st_gid)) return g->gr_name;
    return {};
}

}  // namespace

OpenFault OpenFaultOf(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return OpenFault::NoDevice;
        case EACCES:
        case EPERM: return OpenFault::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK: return OpenFault::InUse;
        case ENOTTY:
        case EISDIR:
        case EINVAL: return OpenFault::NotSerial;
        default: return OpenFault::Other;
    }
}

namespace {

// Reading with >> stops at the first blank, so a name of two words shows only its first. When comm
// cannot be read, as when the process has just ended, the result is "pid 4242".
std::string ProcessName(const std::string& procRoot, const std::string& pid) {
    std::string name;
    std::ifstream(procRoot + "/" + pid + "/comm") >> name;
    return (name.empty() ? std::string("pid ") : name + ", pid ") + pid;
}

// The process whose flock(2) holds the device's node, from the kernel's
// list: "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF", the node as hex
// major:minor and the inode. A waiter ("1: -> FLOCK ...") holds nothing.
std::string LockHolder(const std::string& device, const std::string& procRoot, const std::string& self) {
    struct stat sb {};
    if (::stat(device.c_str(), &sb) != 0) return {};
    std::ifstream locks(procRoot + "/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string id, type, mode, access, pid, node;
        if (!(in >> id >> type) || type == "->" || type != "FLOCK") continue;
        if (!(in >> mode >> access >> pid >> node)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(node.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        // The list identifies the node by the file system it lives on and its inode there, so
        // st_dev is compared, not st_rdev. "00:05:87" is major 0, minor 5, inode 87.
        if (major != ::major(sb.st_dev) || minor != ::minor(sb.st_dev) || inode != sb.st_ino) continue;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        return ProcessName(procRoot, pid);
    }
    return {};
}

}  // namespace

std::string DeviceHolder(const std::string& device, const std::string& procRoot) {
    const std::string self = std::to_string(::getpid());
    // The lock names the program that owns the device; others may merely
    // have it open (a kit simulator at the pty's far side, say).
    if (std::string holder = LockHolder(device, procRoot, self); !holder.empty()) return holder;
    // No lock (an exclusive flag alone): the first process that has it open.
    const std::string target = RealPath(device);
    Dir proc(::opendir(procRoot.c_str()));
    if (!proc) return {};
    while (const dirent* e = ::readdir(proc.get())) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fdDir = procRoot + "/" + pid + "/fd";
        Dir fds(::opendir(fdDir.c_str()));
        if (!fds) continue;  // another user's process
        while (const dirent* f = ::readdir(fds.get())) {
            if (f->d_name[0] == '.') continue;
            // The fd links show resolved paths, so a by-id link must be compared as its real node,
            // such as /dev/ttyUSB0.
            if (LinkTarget(fdDir + "/" + f->d_name) != target) continue;
            return ProcessName(procRoot, pid);
        }
    }
    return {};
}

// Sets the account database, where a new membership shows, against this process's own credentials,
// which were inherited from the login. A group or account that cannot be looked up gives false, so
// the hint needs positive evidence.
bool SessionLacksGroup(const std::string& group) {
    const ::group* g = group.empty() ? nullptr : ::getgrnam(group.c_str());
    if (!g) return false;
    const gid_t gid = g->gr_gid;
    bool account = false;
    if (const passwd* pw = ::getpwuid(::getuid())) {
        account = pw->pw_gid == gid;
        for (char** m = g->gr_mem; m && *m && !account; ++m) account = std::strcmp(*m, pw->pw_name) == 0;
    }
    if (!account) return false;
    // getgroups need not include the effective group, so that one is tested by itself.
    if (::getegid() == gid) return false;
    // A size of 0 asks only for the count. If the second call does not return that same count, the
    // answer is false.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> mine(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0 && ::getgroups(n, mine.data()) != n) return false;
    return std::find(mine.begin(), mine.end(), gid) == mine.end();
}

bool SessionHasGroup(const std::string& group) {
    const ::group* g = group.empty() ? nullptr : ::getgrnam(group.c_str());
    if (!g) return false;
    if (::getegid() == g->gr_gid) return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> mine(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0 && ::getgroups(n, mine.data()) != n) return false;
    return std::find(mine.begin(), mine.end(), g->gr_gid) != mine.end();
}

std::string OpenFailureReason(int err, const std::string& group, const std::string& holder, bool sessionLacksGroup,
                              bool sessionHasGroup) {
    switch (OpenFaultOf(err)) {
        case OpenFault::NoDevice: return "No such device";
        case OpenFault::PermissionDenied:
            // Joined after logging in: the account has the group, this
            // session's processes do not until the next login.
            if (sessionLacksGroup)
                return "Permission denied (your user is in group " + group +
                       ", but this session began before: log in again)";
            // The group is ours already: the device's mode shuts it out.
            if (sessionHasGroup && !group.empty())
                return "Permission denied (your user is in group " + group + " already; the device's permissions shut it out)";
            // A device of group root is not one a user is meant to join.
            return "Permission denied (is your user in group " +
                   (group.empty() || group == "root" ? std::string("dialout") : group) + "?)";
        case OpenFault::InUse:
            return "In use by another program (" + (holder.empty() ? std::string("cannot tell which") : holder) + ")";
        case OpenFault::NotSerial: return "Not a serial device";
        case OpenFault::Other: break;
    }
    return std::strerror(err);
}

std::string DescribeOpenFailure(int comNumber, const std::string& device, int err) {
    // Opening a socket or a FIFO says ENXIO, as a device without a driver
    // does: what is there is no serial device.
    struct stat sb {};
    if (OpenFaultOf(err) == OpenFault::NoDevice && ::stat(device.c_str(), &sb) == 0 && !S_ISCHR(sb.st_mode) &&
        !S_ISDIR(sb.st_mode))
        err = ENOTTY;
    const OpenFault fault = OpenFaultOf(err);
    const std::string group = fault == OpenFault::PermissionDenied ? GroupOf(device) : std::string();
    const std::string holder = fault == OpenFault::InUse ? DeviceHolder(device) : std::string();
    return "COM" + std::to_string(comNumber) + " (" + device +
           "): cannot open: " + OpenFailureReason(err, group, holder, SessionLacksGroup(group), SessionHasGroup(group));
}

}  // namespace pilotrix
