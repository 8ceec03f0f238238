// The COM ports' devices: the list the COM settings dialog offers, built
// from folders standing in for /dev/serial/by-id, /dev and /sys/class/tty;
// the ports file; the dialog choosing a device for each COM number.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "serial/port_devices.h"
#include "sim/sim_rig.h"
#include "tests/file_permissions.h"

using namespace pilotrix;
using pilotrix::sim::SimComMenuView;
using pilotrix::sim::SimRig;
namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() : root(fs::path(::testing::TempDir()) / ("pilotrix_devs_" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Folder() { fs::remove_all(root); }
    void File(const std::string& rel, const std::string& content = "") {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << content;
    }
    void Link(const std::string& rel, const std::string& target) {
        fs::create_directories((root / rel).parent_path());
        fs::create_symlink(target, root / rel);
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string operator/(const std::string& rel) const { return (root / rel).string(); }
    fs::path root;
};

// A machine with two USB adapters behind by-id links, a CDC device, one
// real UART among three ttyS nodes and terminals that are not serial ports.
DeviceRoots Machine(Folder& f) {
    for (const char* d : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "tty0", "console",
                          "ttyUSBx", "ttyprintk"})
        f.File(std::string("dev/") + d);
    f.File("sys/ttyS0/type", "4\n");  // a 16550A
    f.File("sys/ttyS1/type", "0\n");  // no UART behind it
    f.Link("by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    f.Link("by-id/usb-Velmora_Kit_Bridge_0001-if00", "../../ttyACM0");
    return {f / "by-id", f / "dev", f / "sys"};
}

TEST(SerialDevices, ListedFromByIdThenUsbAcmAndRealUarts) {
    Folder f;
    const auto list = ListSerialDevices(Machine(f));
    const std::vector<SerialDeviceEntry> expected = {
        {f / "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI FT232R USB UART A50285BI (ttyUSB0)"},
        {f / "by-id/usb-Velmora_Kit_Bridge_0001-if00", "Velmora Kit Bridge 0001 (ttyACM0)"},
        {f / "dev/ttyUSB0", "ttyUSB0"},
        {f / "dev/ttyUSB2", "ttyUSB2"},
        {f / "dev/ttyUSB10", "ttyUSB10"},
        {f / "dev/ttyACM0", "ttyACM0"},
        {f / "dev/ttyS0", "ttyS0"},
    };
    EXPECT_EQ(list, expected);
    // No by-id folder (no USB adapter plugged in) and no sysfs: the rest.
    EXPECT_EQ(ListSerialDevices({f / "none", f / "dev", f / "none"}).size(), 4u);
}

TEST(PortsFile, WrittenReadAndOverriddenByTheEnvironment) {
    Folder f;
    const std::string file = f / "config/pilotrix/ports.conf";  // folders made on the way
    PortDevices devices{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "", "/dev/ttyACM0", ""};
    const IoResult written = WritePortsConf(file, devices);
    ASSERT_TRUE(written) << written.text;
    EXPECT_EQ(ReadPortsConf(file).devices, devices);
    EXPECT_FALSE(fs::exists(file + ".new"));

    // A missing file assigns nothing and is no problem.
    const PortsConf missing = ReadPortsConf(f / "missing.conf");
    EXPECT_EQ(missing.devices, PortDevices{});
    EXPECT_TRUE(missing.problems.empty());

    // A folder that cannot be made is reported, not hidden.
    f.File("blocker", "a file, not a folder");
    const IoResult refused = WritePortsConf(f / "blocker/ports.conf", devices);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.text.find("blocker"), std::string::npos) << refused.text;

    // PILOTRIX_COMn first, then the choice, then /dev/ttyS(n-1).
    EXPECT_EQ(DeviceForPort(ComPortNumber::pnCOM3, "/dev/ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(DeviceForPort(ComPortNumber::pnCOM3, ""), "/dev/ttyS2");
    setenv("PILOTRIX_COM3", "/dev/pts/9", 1);
    EXPECT_EQ(DeviceForPort(ComPortNumber::pnCOM3, "/dev/ttyACM0"), "/dev/pts/9");
    unsetenv("PILOTRIX_COM3");

    // Where it is kept.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(PortsConfPath(), "/home/u/.cfg/pilotrix/ports.conf");
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    EXPECT_EQ(PortsConfPath(), std::string(home ? home : "") + "/.config/pilotrix/ports.conf");
    if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

// Each line as people write it: what it assigns, or the problem it is
// named with (file and line number), the other ports untouched.
TEST(PortsFile, LinesReadAsPeopleWriteThem) {
    struct Case {
        const char* line;
        int port;             // 0..3 assigned, -1 none
        const char* device;   // for port >= 0
        const char* problem;  // part of the problem line; nullptr: none
    };
    const Case cases[] = {
        {"COM1=/dev/ttyUSB0", 0, "/dev/ttyUSB0", nullptr},
        {"COM1 = /dev/x", 0, "/dev/x", nullptr},
        {"com2=/dev/ttyACM0", 1, "/dev/ttyACM0", nullptr},
        {"  Com3\t=\t/dev/serial/by-id/usb-FTDI_A5-if00-port0  ", 2, "/dev/serial/by-id/usb-FTDI_A5-if00-port0",
         nullptr},
        {"COM4=\"/dev/my adapter\"", 3, "/dev/my adapter", nullptr},
        {"COM4='/dev/ttyS3'", 3, "/dev/ttyS3", nullptr},
        {"COM1=/dev/ttyUSB0\r", 0, "/dev/ttyUSB0", nullptr},
        {"COM2=/tmp/dev \xc3\xbc", 1, "/tmp/dev \xc3\xbc", nullptr},
        {"COM1=", 0, "", nullptr},  // the default device
        {"# COM1=/dev/x", -1, "", nullptr},
        {"   # indented comment", -1, "", nullptr},
        {"", -1, "", nullptr},
        {"COM5=/dev/x", -1, "", "ports.conf:2: unknown name 'COM5' (COM1 to COM4); line ignored"},
        {"COM0=/dev/x", -1, "", "unknown name 'COM0'"},
        {"port1=/dev/x", -1, "", "unknown name 'port1'"},
        {"COM1 /dev/x", -1, "", "ports.conf:2: no '=': write COM1=/dev/ttyUSB0; line ignored"},
        {"COM1=ttyUSB0", -1, "", "'ttyUSB0' is not a device path (it must begin with /)"},
        // A network port is named by its address.
        {"COM2 = rfc2217://lab4:3001", 1, "rfc2217://lab4:3001", nullptr},
        {"COM3=tcp://[::1]:3333", 2, "tcp://[::1]:3333", nullptr},
        {"COM1=telnet://lab4:3001", -1, "", "'telnet://lab4:3001' is not a device path"},
        {"COM1=/dev/\x01x", -1, "", "not a line of text"},
    };
    for (const Case& c : cases) {
        Folder f;
        // A line before it: the line's number is right, and the other line
        // still counts (unless this one, later, sets the same port).
        f.File("ports.conf", std::string("COM4=/dev/before\n") + c.line + "\n# after\n");
        const PortsConf conf = ReadPortsConf(f / "ports.conf");
        PortDevices want{"", "", "", "/dev/before"};
        if (c.port >= 0) want[static_cast<std::size_t>(c.port)] = c.device;
        EXPECT_EQ(conf.devices, want) << c.line;
        if (c.problem) {
            ASSERT_EQ(conf.problems.size(), 1u) << c.line;
            EXPECT_NE(conf.problems[0].find(c.problem), std::string::npos) << conf.problems[0];
            EXPECT_EQ(conf.problems[0].rfind(f / "ports.conf:2: ", 0), 0u) << conf.problems[0];
        } else {
            EXPECT_TRUE(conf.problems.empty()) << c.line << ": " << (conf.problems.empty() ? "" : conf.problems[0]);
        }
    }
}

// A file that is not a ports file at all is named once, and assigns nothing.
TEST(PortsFile, UnusableFilesAreNamedOnce) {
    Folder f;
    fs::create_directories(f / "folder.conf");
    f.File("binary.conf", std::string("COM1=/dev/x\n\0\x7f"
                                      "ELF\x02\x01",
                                      17));
    f.File("huge.conf", std::string(100000, '#'));
    // A FIFO would hold the program until someone writes to it.
    ASSERT_EQ(::mkfifo((f / "fifo.conf").c_str(), 0600), 0);
    struct Case {
        std::string file, problem;
    };
    const std::vector<Case> cases{
        {f / "folder.conf", "is a folder, not a ports file"}, {f / "binary.conf", "cannot read: not a text file"},
        {f / "huge.conf", "cannot read: larger than 64 KB"},  {f / "fifo.conf", "cannot read: not a regular file"},
        {"/dev/zero", "cannot read: not a regular file"},
    };
    for (const Case& c : cases) {
        const PortsConf conf = ReadPortsConf(c.file);
        EXPECT_EQ(conf.devices, PortDevices{}) << c.file;
        ASSERT_EQ(conf.problems.size(), 1u) << c.file;
        EXPECT_EQ(conf.problems[0].rfind(c.file + ": ", 0), 0u) << conf.problems[0];
        EXPECT_NE(conf.problems[0].find(c.problem), std::string::npos) << conf.problems[0];
    }
    if (const PermissionsApply asUser; asUser.Apply()) {
        f.File("locked.conf", "COM1=/dev/x\n");
        fs::permissions(f / "locked.conf", fs::perms::none);
        const PortsConf conf = ReadPortsConf(f / "locked.conf");
        ASSERT_EQ(conf.problems.size(), 1u);
        EXPECT_NE(conf.problems[0].find("Permission denied"), std::string::npos) << conf.problems[0];
    }
}

// OK in the dialog changes the lines of the ports it sets and keeps the
// user's comments, spelling and lines it does not know.
TEST(PortsFile, RewriteKeepsTheUsersLines) {
    Folder f;
    f.File("ports.conf",
           "# my lab bench\n"
           "com1 = /dev/old\n"
           "COM2 = \"/dev/kept as written\"\n"
           "COM9=/dev/unknown\n"
           "COM3=/dev/first\n"
           "COM3=/dev/second\n"
           "# end\n");
    const std::string file = f / "ports.conf";
    ASSERT_TRUE(WritePortsConf(file, {"/dev/new", "/dev/kept as written", "", "/dev/added"}));
    EXPECT_EQ(f.Read("ports.conf"),
              "# my lab bench\n"
              "COM1=/dev/new\n"
              "COM2 = \"/dev/kept as written\"\n"
              "COM9=/dev/unknown\n"
              "# end\n"
              "COM4=/dev/added\n");
    EXPECT_EQ(ReadPortsConf(file).devices, (PortDevices{"/dev/new", "/dev/kept as written", "", "/dev/added"}));

    // A file that cannot be read is not replaced by what little is known.
    f.File("binary.conf", std::string("# mine\n\0\0", 9));
    EXPECT_FALSE(WritePortsConf(f / "binary.conf", {"/dev/x", "", "", ""}));
    EXPECT_EQ(f.Read("binary.conf"), std::string("# mine\n\0\0", 9));
}

// The dialog shows the device of the selected COM number, follows another
// selection, and OK keeps what changed: in the state, the ports file, the
// port and the COM selector's hint.
TEST(ComDeviceChoice, ChosenInTheDialogKeptAndOpened) {
    Folder f;
    SimRig rig({"1"});
    rig.form->ComDevices().confFile = f / "pilotrix/ports.conf";
    rig.form->ComDevices().devices[1] = "/dev/ttyUSB7";  // as read at start-up
    rig.Start();
    rig.dialogs.comMenu->SetDeviceRoots(Machine(f));
    EXPECT_EQ(rig.view.Hint(Ctl::COMsetting), "COM-port number\n/dev/ttyS0");

    std::vector<Bytes> seen;
    rig.comMenu.answers.push_back([&](SimComMenuView& d) {
        seen.push_back(d.Device());  // COM1: the default
        d.ChooseDevice(0);           // the FTDI adapter for COM1
        d.Pick(ComGroup::Port, 1);
        seen.push_back(d.Device());    // COM2: as kept
        d.TypeDevice("/dev/ttyACM3");  // typed for COM2
        d.Pick(ComGroup::Port, 0);
        seen.push_back(d.Device());  // back on COM1: the choice stays
        d.PressOk();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    const Bytes ftdi = f / "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    EXPECT_EQ(seen, (std::vector<Bytes>{"/dev/ttyS0", "/dev/ttyUSB7", ftdi}));
    EXPECT_EQ(rig.comMenu.DeviceChoices().size(), 7u);
    ASSERT_FALSE(rig.comMenu.DeviceChoices().empty());
    EXPECT_EQ(rig.comMenu.DeviceChoices()[0].label, "FTDI FT232R USB UART A50285BI (ttyUSB0)");

    EXPECT_EQ(rig.form->ComDevices().devices, (std::array<Bytes, 4>{ftdi, "/dev/ttyACM3", "", ""}));
    EXPECT_EQ(ReadPortsConf(rig.form->ComDevices().confFile).devices, (PortDevices{ftdi, "/dev/ttyACM3", "", ""}));
    EXPECT_EQ(rig.port.ComPortDevice(ComPortNumber::pnCOM1), ftdi);
    EXPECT_TRUE(rig.port.IsPortOpen());  // re-opened on the chosen device
    EXPECT_EQ(rig.view.Hint(Ctl::COMsetting), "COM-port number\n" + ftdi);

    // Cancel keeps nothing of what was done in the dialog.
    rig.comMenu.answers.push_back([](SimComMenuView& d) {
        d.TypeDevice("/dev/ttyUSB9");
        d.PressCancel();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    EXPECT_EQ(rig.form->ComDevices().devices[0], ftdi);

    // PILOTRIX_COMn shows in the dialog, fixed and saying why, and is not
    // written as a choice: the field cannot be changed while it rules.
    setenv("PILOTRIX_COM3", "/dev/pts/4", 1);
    std::vector<Bytes> why;
    rig.comMenu.answers.push_back([&](SimComMenuView& d) {
        why.push_back(d.DeviceFixed());  // COM1: free
        d.Pick(ComGroup::Port, 2);
        seen.push_back(d.Device());
        why.push_back(d.DeviceFixed());
        d.TypeDevice("/dev/ttyUSB9");
        seen.push_back(d.Device());
        d.Pick(ComGroup::Port, 1);
        why.push_back(d.DeviceFixed());  // COM2: free again
        d.Pick(ComGroup::Port, 2);
        d.PressOk();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    unsetenv("PILOTRIX_COM3");
    EXPECT_EQ(why, (std::vector<Bytes>{"", "set by PILOTRIX_COM3", ""}));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], "/dev/pts/4");
    EXPECT_EQ(seen.back(), "/dev/pts/4");
    EXPECT_EQ(rig.form->ComDevices().devices[2], "");
    EXPECT_EQ(ReadPortsConf(rig.form->ComDevices().confFile).devices[2], "");
    EXPECT_EQ(rig.view.Hint(Ctl::COMsetting), "COM-port number\n/dev/pts/4");
}

// Device paths show as file paths do: a name outside ASCII reads right in
// the COM hint and in panel 3, and a line of the ports file that could not
// be used is named in panel 3.
TEST(ComDeviceChoice, DevicePathsShowAsFilePaths) {
    Folder f;
    SimRig rig({"1"});
    const std::string device = f / "dev \xc3\xbc";  // "dev ü", not there
    rig.form->ComDevices().devices[0] = device;
    rig.form->ComDevices().problems = {f / "ports.conf:2: unknown name 'COM5' (COM1 to COM4); line ignored",
                                       f / "ports.conf:3: no '='"};
    rig.port.available[0] = false;
    rig.Start();
    const Bytes shown = PathText(device);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\xfc');  // ü in the window's code page
    EXPECT_EQ(rig.view.Hint(Ctl::COMsetting), "COM-port number\n" + shown);
    EXPECT_NE(rig.view.Status(3).find(shown), Bytes::npos) << rig.view.Status(3);

    SimRig quiet(std::vector<Bytes>{});
    quiet.form->ComDevices().problems = {f / "ports.conf:2: unknown name 'COM5' (COM1 to COM4); line ignored",
                                         f / "ports.conf:3: no '='"};
    quiet.Start();
    EXPECT_EQ(quiet.view.Status(3),
              f / "ports.conf:2: unknown name 'COM5' (COM1 to COM4); line ignored (1 more on stderr)");
}

TEST(ComDeviceChoice, AFileThatCannotBeWrittenIsReported) {
    Folder f;
    f.File("blocker", "x");
    SimRig rig({"1"});
    rig.form->ComDevices().confFile = f / "blocker/ports.conf";
    rig.Start();
    rig.comMenu.answers.push_back([](SimComMenuView& d) {
        d.TypeDevice("/dev/ttyUSB3");
        d.PressOk();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    EXPECT_EQ(rig.form->ComDevices().devices[0], "/dev/ttyUSB3");  // used for this run all the same
    EXPECT_EQ(rig.view.Status(3).rfind("COM devices not kept: ", 0), 0u) << rig.view.Status(3);
}

}  // namespace
