// The COM ports' devices: the list the COM settings dialog offers, built
// from folders standing in for /dev/serial/by-id, /dev and /sys/class/tty;
// the ports file; the dialog choosing a device for each COM number.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/port_devices.h"
#include "sim/sim_rig.h"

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
    EXPECT_EQ(ReadPortsConf(file), devices);
    EXPECT_FALSE(fs::exists(file + ".new"));

    // Lines it does not know are skipped; a missing file assigns nothing.
    f.File("odd.conf", "# comment\nCOM5=/dev/x\nCOM0=/dev/y\nCOM2 =/dev/z\nCOM3=/dev/ttyUSB1\r\ngarbage\n");
    EXPECT_EQ(ReadPortsConf(f / "odd.conf"), (PortDevices{"", "", "/dev/ttyUSB1", ""}));
    EXPECT_EQ(ReadPortsConf(f / "missing.conf"), PortDevices{});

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
        seen.push_back(d.Device());          // COM1: the default
        d.ChooseDevice(0);                   // the FTDI adapter for COM1
        d.Pick(ComGroup::Port, 1);
        seen.push_back(d.Device());          // COM2: as kept
        d.TypeDevice("/dev/ttyACM3");        // typed for COM2
        d.Pick(ComGroup::Port, 0);
        seen.push_back(d.Device());          // back on COM1: the choice stays
        d.PressOk();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    const Bytes ftdi = f / "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    EXPECT_EQ(seen, (std::vector<Bytes>{"/dev/ttyS0", "/dev/ttyUSB7", ftdi}));
    EXPECT_EQ(rig.comMenu.DeviceChoices().size(), 7u);
    EXPECT_EQ(rig.comMenu.DeviceChoices()[0].label, "FTDI FT232R USB UART A50285BI (ttyUSB0)");

    EXPECT_EQ(rig.form->ComDevices().devices, (std::array<Bytes, 4>{ftdi, "/dev/ttyACM3", "", ""}));
    EXPECT_EQ(ReadPortsConf(rig.form->ComDevices().confFile), (PortDevices{ftdi, "/dev/ttyACM3", "", ""}));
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

    // PILOTRIX_COMn shows in the dialog but is not written as a choice.
    setenv("PILOTRIX_COM3", "/dev/pts/4", 1);
    rig.comMenu.answers.push_back([&](SimComMenuView& d) {
        d.Pick(ComGroup::Port, 2);
        seen.push_back(d.Device());
        d.PressOk();
    });
    rig.form->Guard([&] { rig.form->COMPort1Click(); });
    unsetenv("PILOTRIX_COM3");
    EXPECT_EQ(seen.back(), "/dev/pts/4");
    EXPECT_EQ(rig.form->ComDevices().devices[2], "");
    EXPECT_EQ(rig.view.Hint(Ctl::COMsetting), "COM-port number\n/dev/pts/4");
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
