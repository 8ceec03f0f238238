#include "serial/port_devices.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    std::unique_ptr<DIR, DirCloser> d(::opendir(folder.c_str()));
    if (!d) return out;
    while (const dirent* e = ::readdir(d.get()))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    return out;
}

// "ttyUSB10" after "ttyUSB9".
bool NumberOrder(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
        return std::pair(s.substr(0, i), i < s.size() ? std::stol(s.substr(i)) : -1L);
    };
    return split(a) < split(b);
}

// prefix followed by digits only.
bool Numbered(const std::string& name, const std::string& prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::string ReadFirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI".
std::string AdapterName(std::string link) {
    for (const char* bus : {"usb-", "pci-", "platform-"})
        if (link.rfind(bus, 0) == 0) {
            link.erase(0, std::strlen(bus));
            break;
        }
    if (auto p = link.rfind("-if"); p != std::string::npos && p > 0) link.erase(p);
    if (auto p = link.rfind("-port"); p != std::string::npos && p > 0) link.erase(p);
    std::replace(link.begin(), link.end(), '_', ' ');
    return link;
}

std::string Basename(const std::string& path) {
    const auto p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

std::vector<SerialDeviceEntry> ListSerialDevices(const DeviceRoots& roots) {
    std::vector<SerialDeviceEntry> out;
    std::vector<std::string> links = Names(roots.byId);
    std::sort(links.begin(), links.end());
    for (const std::string& l : links) {
        const std::string path = roots.byId + "/" + l;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        const std::string tty = n > 0 ? Basename(std::string(target, static_cast<std::size_t>(n))) : std::string();
        out.push_back({path, AdapterName(l) + (tty.empty() ? "" : " (" + tty + ")")});
    }
    std::vector<std::string> devs = Names(roots.dev);
    std::sort(devs.begin(), devs.end(), NumberOrder);
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        for (const std::string& d : devs) {
            if (!Numbered(d, prefix)) continue;
            // Every ttyS has a node; only a port with a UART has a type.
            if (std::strcmp(prefix, "ttyS") == 0) {
                const std::string type = ReadFirstLine(roots.sysTty + "/" + d + "/type");
                if (type.empty() || type == "0") continue;
            }
            out.push_back({roots.dev + "/" + d, d});
        }
    }
    return out;
}

std::string PortsConfPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/pilotrix/ports.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/pilotrix/ports.conf";
}

PortDevices ReadPortsConf(const std::string& file) {
    PortDevices out;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 6 || line.compare(0, 3, "COM") != 0 || line[4] != '=') continue;
        const int n = line[3] - '1';
        if (n < 0 || n > 3) continue;
        out[static_cast<std::size_t>(n)] = line.substr(5);
    }
    return out;
}

IoResult WritePortsConf(const std::string& file, const PortDevices& devices) {
    const auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        // Each missing folder on the way, as mkdir -p.
        for (std::size_t p = file.find('/', 1); p != std::string::npos && p <= slash; p = file.find('/', p + 1)) {
            const std::string folder = file.substr(0, p);
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                return IoResult::Failed(errno, folder + ": " + std::strerror(errno));
        }
    }
    // Written beside and renamed over, so a full disk leaves the old file.
    const std::string temp = file + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "# The device of each COM port, as chosen in Pilotrix's COM settings.\n";
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (!devices[i].empty()) out << "COM" << i + 1 << '=' << devices[i] << '\n';
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return IoResult::Failed(EIO, temp + ": cannot write");
        }
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        const int e = errno;
        std::remove(temp.c_str());
        return IoResult::Failed(e, file + ": " + std::strerror(e));
    }
    return {};
}

}  // namespace pilotrix
