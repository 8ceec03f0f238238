/*
 * Lists the serial devices present for a settings dialog, and reads and rewrites the text file
 * that assigns devices to four COM ports. The listing goes through plain directory reads, with
 * sysfs consulted to drop ports that have no UART. Reading and writing share ReadConfLines and
 * ParseConfLine, so both agree on which lines assign a port. The writer starts from the lines
 * already on disk and edits those, and for that reason refuses to go on when they cannot be read.
 * Ports are 0 to 3 in memory and COM1 to COM4 in the file.
 */
#include "serial/port_devices.h"

#include "serial/net_address.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Entry names without the dot entries, in whatever order the directory gives them, so callers
// sort. A folder that cannot be opened counts as empty: a machine without by-id links is no error.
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
        // The digits compare as a number and not as text: ("ttyUSB", 9) sorts before ("ttyUSB",
        // 10). A name without final digits gets -1 and so precedes the same name with 0.
        return std::pair(s.substr(0, i), i < s.size() ? std::stol(s.substr(i)) : -1L);
    };
    return split(a) < split(b);
}

// prefix followed by digits only.
bool Numbered(const std::string& name, const std::string& prefix) {
    // The size test refuses the bare prefix, and the digit test keeps a longer name such as
    // "ttySAC0" out of the "ttyS" group.
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// A file that is missing or unreadable gives an empty string, which ListSerialDevices treats like
// a port without a UART.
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
    // This cut takes a following "-port0" along with it. The next one matters for links that have
    // "-port" but no "-if".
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

// An adapter may appear twice, once by its stable link and once by its tty node; both entries are
// kept, since their paths differ.
std::vector<SerialDeviceEntry> ListSerialDevices(const DeviceRoots& roots) {
    std::vector<SerialDeviceEntry> out;
    std::vector<std::string> links = Names(roots.byId);
    std::sort(links.begin(), links.end());
    for (const std::string& l : links) {
        const std::string path = roots.byId + "/" + l;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink writes no terminating zero, so the length comes from n. A target
        // "../../ttyUSB0" adds " (ttyUSB0)" to the label; a link that cannot be read is still
        // offered, without that part.
        const std::string tty = n > 0 ? Basename(std::string(target, static_cast<std::size_t>(n))) : std::string();
        out.push_back({path, AdapterName(l) + (tty.empty() ? "" : " (" + tty + ")")});
    }
    std::vector<std::string> devs = Names(roots.dev);
    std::sort(devs.begin(), devs.end(), NumberOrder);
    // The outer loop sets the order of the groups; the sorted names alone would put ttyACM and
    // ttyS before ttyUSB.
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
    // An XDG value that is empty or relative is passed over in favour of HOME, so the path does
    // not depend on the working directory.
    if (xdg && *xdg == '/') return std::string(xdg) + "/pilotrix/ports.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/pilotrix/ports.conf";
}

namespace {

// Beyond this a file is no list of four devices.
constexpr std::size_t kMaxConfBytes = 64 * 1024;

BytesView Trim(BytesView s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// 0..3 for "COM1".."COM4" in any case; -1 for another key.
int PortOfKey(BytesView key) {
    // The size is tested first, so the four indexes are valid. Setting bit 0x20 folds ASCII upper
    // case to lower: 'C' (0x43) becomes 'c' (0x63).
    if (key.size() != 4 || (key[0] | 0x20) != 'c' || (key[1] | 0x20) != 'o' || (key[2] | 0x20) != 'm') return -1;
    return key[3] >= '1' && key[3] <= '4' ? key[3] - '1' : -1;
}

// Three outcomes: an assignment has port >= 0 and no problem, a blank or comment line has neither,
// and an unusable line has a problem with port still -1. WritePortsConf copies the last two kinds
// unchanged.
struct ConfLine {
    int port = -1;        // the port it assigns; -1: kept as it is
    std::string device;   // for port >= 0
    std::string problem;  // why it cannot be used; empty: fine
};

ConfLine ParseConfLine(BytesView raw) {
    ConfLine out;
    // Trim strips blanks and tabs only, so the carriage return of a CRLF file must go first or it
    // would fail the control character test below.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const BytesView line = Trim(raw);
    if (line.empty() || line[0] == '#') return out;
    for (unsigned char c : line)
        if (c < 0x20 && c != '\t') {
            out.problem = "not a line of text";
            return out;
        }
    // The first '=' divides the line; a later one belongs to the path.
    const auto eq = line.find('=');
    if (eq == BytesView::npos) {
        out.problem = "no '=': write COM1=/dev/ttyUSB0";
        return out;
    }
    const BytesView key = Trim(line.substr(0, eq));
    const int port = PortOfKey(key);
    if (port < 0) {
        out.problem = "unknown name '" + std::string(key) + "' (COM1 to COM4)";
        return out;
    }
    BytesView value = Trim(line.substr(eq + 1));
    // The length test keeps a lone quote from counting as both ends. Blanks inside the quotes
    // survive, as trimming is already done. An empty value passes: "COM2=" gives port 1 the
    // default device.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // A relative path would name a different device in every folder the
    // program is started from. A network port is named by its address.
    if (!value.empty() && value.front() != '/' && !IsNetDevice(value)) {
        out.problem = "'" + std::string(value) + "' is not a device path (it must begin with /)";
        return out;
    }
    out.port = port;
    out.device = std::string(value);
    return out;
}

// The file's lines, or why there are none to read. A missing file is empty.
IoResult ReadConfLines(const std::string& file, std::vector<std::string>& lines) {
    // A FIFO would hold the program until someone writes to it; a device
    // never ends.
    struct stat sb {};
    if (::stat(file.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) return IoResult::Failed(EINVAL, "not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int e = errno;
        if (e == ENOENT) return {};
        return IoResult::Failed(e, std::strerror(e));
    }
    std::string text;
    char buf[4096];
    // The last, short block makes read fail while gcount is still positive, so both are tested.
    // The size is checked after each block, which bounds the memory used to the limit plus one
    // block.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxConfBytes) return IoResult::Failed(EFBIG, "larger than 64 KB: not a ports file");
    }
    if (in.bad()) return IoResult::Failed(EIO, "read error");
    if (text.find('\0') != std::string::npos) return IoResult::Failed(EINVAL, "not a text file");
    // A final newline adds no empty line: "a\nb" and "a\nb\n" both give two. The lines are filled
    // in only after every check has passed, so a failure leaves the caller's vector untouched.
    for (std::size_t at = 0; at < text.size();) {
        const auto nl = text.find('\n', at);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return {};
}

}  // namespace

PortsConf ReadPortsConf(const std::string& file) {
    PortsConf out;
    struct stat sb {};
    if (::stat(file.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
        out.problems.push_back(file + ": is a folder, not a ports file");
        return out;
    }
    std::vector<std::string> lines;
    if (IoResult r = ReadConfLines(file, lines); !r) {
        out.problems.push_back(file + ": cannot read: " + r.text);
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ConfLine l = ParseConfLine(lines[i]);
        // A bad line does not undo an earlier good one for the same port, whereas a later good one
        // replaces it, even with an empty device.
        if (!l.problem.empty())
            out.problems.push_back(file + ":" + std::to_string(i + 1) + ": " + l.problem + "; line ignored");
        else if (l.port >= 0) out.devices[static_cast<std::size_t>(l.port)] = l.device;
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
    // The user's own lines stay; a file that cannot be read is not
    // overwritten with what little is known of it.
    std::vector<std::string> lines;
    // This comes before anything is written, so a refusal leaves the file as it was.
    if (IoResult r = ReadConfLines(file, lines); !r) return IoResult::Failed(r.error, file + ": " + r.text);
    if (lines.empty()) lines.push_back("# The device of each COM port, as chosen in Pilotrix's COM settings.");
    std::vector<ConfLine> parsed;
    parsed.reserve(lines.size());
    // The last line of a port is the one that counts: it takes the new
    // device, earlier ones go.
    std::array<std::size_t, 4> last{};
    // SIZE_MAX marks a port that no line assigns.
    last.fill(SIZE_MAX);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        parsed.push_back(ParseConfLine(lines[i]));
        if (parsed.back().problem.empty() && parsed.back().port >= 0)
            last[static_cast<std::size_t>(parsed.back().port)] = i;
    }
    std::array<bool, 4> written{};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ConfLine& l = parsed[i];
        if (!l.problem.empty() || l.port < 0) {
            out.push_back(lines[i]);
            continue;
        }
        const auto port = static_cast<std::size_t>(l.port);
        if (i != last[port] || devices[port].empty()) continue;
        // Unchanged lines keep their spelling.
        out.push_back(l.device == devices[port] ? lines[i] : "COM" + std::to_string(port + 1) + "=" + devices[port]);
        written[port] = true;
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (!written[i] && !devices[i].empty()) out.push_back("COM" + std::to_string(i + 1) + "=" + devices[i]);
    // Written beside and renamed over, so a full disk leaves the old file.
    const std::string temp = file + ".new";
    {
        // The temporary file sits in the same folder because rename cannot cross file systems. The
        // block closes the stream before the rename.
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& l : out) o << l << '\n';
        // Buffered output may fail only when it is flushed, so the state is tested after that.
        o.flush();
        if (!o) {
            std::remove(temp.c_str());
            return IoResult::Failed(EIO, temp + ": cannot write");
        }
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        // Saved first, since remove may change errno.
        const int e = errno;
        std::remove(temp.c_str());
        return IoResult::Failed(e, file + ": " + std::strerror(e));
    }
    return {};
}

}  // namespace pilotrix
