#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "serial/port_devices.h"
#include "sim/sim_rig.h"

namespace pilotrix::sim {
std::ostream& operator<<(std::ostream& o, const HelpRequest& r) {
    return o << r.request << "(" << r.file << (r.topic.empty() ? "" : ", " + r.topic) << ")";
}
}  // namespace pilotrix::sim

using namespace pilotrix;
using pilotrix::sim::HelpRequest;
using pilotrix::sim::SimRig;

namespace {

struct HelpCase {
    const char* name;
    Bytes programPath;
    bool viewerOpens;
    std::vector<HelpRequest> requests;
    Bytes initialDir;
    std::vector<Bytes> warnings;
};
void PrintTo(const HelpCase& c, std::ostream* o) { *o << c.name; }

class Help : public ::testing::TestWithParam<HelpCase> {};

TEST_P(Help, RequestsInitialDirAndWarning) {
    const HelpCase& c = GetParam();
    SimRig rig;
    rig.Start();
    rig.desktop.programPath = c.programPath;
    rig.desktop.helpOpens = c.viewerOpens;
    rig.filebox.initialDir = "/home/user/work";
    rig.view.SetFocus(Ctl::ClrInMemo);
    rig.view.events.clear();

    rig.form->Guard([&] { rig.form->About1Click(); });

    EXPECT_EQ(rig.desktop.help, c.requests);
    EXPECT_EQ(rig.filebox.initialDir, c.initialDir);
    std::vector<Bytes> warnings;
    for (const auto& b : rig.desktop.boxes) {
        EXPECT_EQ(b.kind, "messagedlg");
        EXPECT_EQ(b.caption, "Warnung");
        EXPECT_EQ(b.icon, MsgIcon::Warning);
        warnings.push_back(b.text);
    }
    EXPECT_EQ(warnings, c.warnings);
    // Help neither moves the focus nor writes the status bar.
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::ClrInMemo);
    EXPECT_TRUE(rig.view.events.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Help, ::testing::Values(
    HelpCase{"installed", "/opt/pilotrix/bin/pilotrix", true,
        {{"contents", "/opt/pilotrix/bin/REDARUDE.HLP", ""},
         {"topic", "/opt/pilotrix/bin/REDARUDE.HLP", "Pilotrix"}},
        "/opt/pilotrix/bin", {}},
    // The file dialog's folder is trimmed; the help file's path is not.
    HelpCase{"blanks_around_the_folder", " /home/a b /pilotrix", true,
        {{"contents", " /home/a b /REDARUDE.HLP", ""}, {"topic", " /home/a b /REDARUDE.HLP", "Pilotrix"}},
        "/home/a b", {}},
    HelpCase{"at_the_root", "/pilotrix", true,
        {{"contents", "/REDARUDE.HLP", ""}, {"topic", "/REDARUDE.HLP", "Pilotrix"}}, "", {}},
    HelpCase{"no_folder_in_the_path", "pilotrix", true,
        {{"contents", "/REDARUDE.HLP", ""}, {"topic", "/REDARUDE.HLP", "Pilotrix"}}, "/home/user/work", {}},
    HelpCase{"viewer_cannot_open_the_file", "/opt/pilotrix/bin/pilotrix", false,
        {{"contents", "/opt/pilotrix/bin/REDARUDE.HLP", ""}}, "/opt/pilotrix/bin", {}},
    HelpCase{"empty_program_path", "", true, {}, "/home/user/work",
        {"Sorry, Help-file REDARUDE.HLP not found !"}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The info sheet is there only once the start-up routine has returned; the
// About command and the logo do nothing before.
TEST(InfoSheet, AboutAndLogoOnlyOnceCreated) {
    SimRig rig({"1", "-I300", "/work/projects"});
    int shownDuringStart = -1;
    rig.loop.at(1000, [&] {
        rig.form->About2Click();
        rig.form->Image1Click();
        shownDuringStart = rig.infosheetShown;
    });
    rig.Start();
    EXPECT_EQ(shownDuringStart, 0);
    EXPECT_TRUE(rig.st().InfoReady);
    rig.form->About2Click();
    rig.form->Image1Click();
    EXPECT_EQ(rig.infosheetShown, 2);
}

}  // namespace

namespace {

// Installed, the help file lies in share/pilotrix; one beside the program
// (the build) comes first.
TEST(Help, BesideTheProgramFirstThenWhereAnInstallPutsIt) {
    const std::string prefix = ::testing::TempDir() + "pilotrix_help_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "' && mkdir -p '" + prefix + "/bin' '" + prefix +
                           "/share/pilotrix' && touch '" + prefix + "/share/pilotrix/REDARUDE.HLP'")
                              .c_str()),
              0);
    const std::string installed = prefix + "/bin/../share/pilotrix/REDARUDE.HLP";
    for (bool beside : {false, true}) {
        if (beside) {
            ASSERT_EQ(std::system(("touch '" + prefix + "/bin/REDARUDE.HLP'").c_str()), 0);
        }
        SimRig rig;
        rig.Start();
        rig.desktop.programPath = prefix + "/bin/pilotrix";
        rig.form->Guard([&] { rig.form->About1Click(); });
        const std::string want = beside ? prefix + "/bin/REDARUDE.HLP" : installed;
        EXPECT_EQ(rig.desktop.help, (std::vector<HelpRequest>{{"contents", want, ""}, {"topic", want, "Pilotrix"}}));
    }
    std::system(("rm -rf '" + prefix + "'").c_str());
}

}  // namespace

namespace {

// Sets an environment variable for one scope, then puts back what was there.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The help file says where the devices come from and what is kept between
// runs as the code has it: ports.conf where PortsConfPath() looks, the
// defaults DeviceForPort() gives, the Device field and its note, and what
// Inverse DTR does here; the old "Settings are not saved" is gone.
TEST(HelpFile, DescribesDevicesAndKeptSettingsAsTheCodeHasThem) {
    std::ifstream in(std::string(PILOTRIX_EXAMPLES_DIR) + "/../ui/REDARUDE.HLP", std::ios::binary);
    ASSERT_TRUE(in);
    // Words as they read, whatever the line breaks.
    std::string help;
    for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
        const bool blank = *it == ' ' || *it == '\n' || *it == '\r' || *it == '\t';
        if (!blank) help += *it;
        else if (!help.empty() && help.back() != ' ') help += ' ';
    }
    std::vector<std::string> must;
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/XDG");
        const std::string path = PortsConfPath();
        ASSERT_EQ(path.rfind("/XDG/", 0), 0u) << path;
        must.push_back("$XDG_CONFIG_HOME" + path.substr(4));
    }
    {
        EnvVar xdg("XDG_CONFIG_HOME", nullptr);
        EnvVar home("HOME", "/HOME");
        const std::string path = PortsConfPath();
        ASSERT_EQ(path.rfind("/HOME/", 0), 0u) << path;
        must.push_back("~" + path.substr(5));
    }
    for (ComPortNumber p : {ComPortNumber::pnCOM1, ComPortNumber::pnCOM4}) {
        EnvVar var(p == ComPortNumber::pnCOM1 ? "PILOTRIX_COM1" : "PILOTRIX_COM4", nullptr);
        must.push_back(DeviceForPort(p));
    }
    for (const char* phrase :
         {"<b>PILOTRIX_COM1</b> to <b>PILOTRIX_COM4</b>", "<b>Device</b>", "\"set by PILOTRIX_COMn\"", "COM1=/dev/",
          "in any case", "the line number", "your comments and the lines it does not know stay",
          "<b>Inverse DTR</b> does not change the line", "Of all these only the devices are kept"})
        must.push_back(phrase);
    for (const std::string& m : must) EXPECT_NE(help.find(m), std::string::npos) << m;
    EXPECT_EQ(help.find("not saved"), std::string::npos);
}

}  // namespace
