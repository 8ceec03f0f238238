#include "serial/open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace pilotrix {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> p(::realpath(path.c_str(), nullptr), &std::free);
    return p ? std::string(p.get()) : path;
}

std::string LinkTarget(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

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
        case ENXIO:
            return OpenFault::NoDevice;
        case EACCES:
        case EPERM:
            return OpenFault::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenFault::InUse;
        case ENOTTY:
        case EISDIR:
        case EINVAL:
            return OpenFault::NotSerial;
        default:
            return OpenFault::Other;
    }
}

std::string DeviceHolder(const std::string& device, const std::string& procRoot) {
    const std::string target = RealPath(device);
    const std::string self = std::to_string(::getpid());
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
            if (LinkTarget(fdDir + "/" + f->d_name) != target) continue;
            std::string name;
            std::ifstream(procRoot + "/" + pid + "/comm") >> name;
            return (name.empty() ? std::string("pid ") : name + ", pid ") + pid;
        }
    }
    return {};
}

std::string OpenFailureReason(int err, const std::string& group, const std::string& holder) {
    switch (OpenFaultOf(err)) {
        case OpenFault::NoDevice:
            return "No such device";
        case OpenFault::PermissionDenied:
            // A device of group root is not one a user is meant to join.
            return "Permission denied (is your user in group " +
                   (group.empty() || group == "root" ? std::string("dialout") : group) + "?)";
        case OpenFault::InUse:
            return holder.empty() ? "In use by another program" : "In use by another program (" + holder + ")";
        case OpenFault::NotSerial:
            return "Not a serial device";
        case OpenFault::Other:
            break;
    }
    return std::strerror(err);
}

std::string DescribeOpenFailure(int comNumber, const std::string& device, int err) {
    const OpenFault fault = OpenFaultOf(err);
    const std::string group = fault == OpenFault::PermissionDenied ? GroupOf(device) : std::string();
    const std::string holder = fault == OpenFault::InUse ? DeviceHolder(device) : std::string();
    return "COM" + std::to_string(comNumber) + " (" + device + "): cannot open: " +
           OpenFailureReason(err, group, holder);
}

}  // namespace pilotrix
