#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimComMenuView;
using pilotrix::sim::SimRig;

namespace {

using Answer = std::function<void(SimComMenuView&)>;

struct Rig : SimRig {
    // Started; with connect, the port is open and the records are cleared.
    Rig(std::vector<Bytes> params, bool connect) : SimRig(std::move(params)) {
        Start();
        if (connect && !port.IsPortOpen()) form->ConnectButClick();
        view.events.clear();
        port.sent.clear();
        port.dtr.clear();
        port.opens.clear();
    }
    // The menu entry with the user's answer to the dialog.
    void Menu(Answer answer) {
        comMenu.answers.push_back(std::move(answer));
        form->Guard([&] { form->COMPort1Click(); });
    }
    int EscapesSent() const {
        return static_cast<int>(
            std::count_if(port.sent.begin(), port.sent.end(), [](const auto& s) { return s.bytes == "\x1b"; }));
    }
};

struct Indices {
    int port, baud, dataBits, stopBits, parity, inverseDtr;
    bool operator==(const Indices&) const = default;
};
Indices Of(const AppState& st) {
    return {st.PortIndex, st.BaudIndex, st.DataBitsIndex, st.StopBitsIndex, st.ParityIndex, st.InverseDtr};
}
std::ostream& operator<<(std::ostream& o, const Indices& i) {
    return o << "port " << i.port << " baud " << i.baud << " data " << i.dataBits << " stop " << i.stopBits
             << " parity " << i.parity << " inv " << i.inverseDtr;
}

struct OkCancelCase {
    const char* name;
    std::vector<Bytes> params;
    bool connected;
    Answer answer;
    bool accepted;
    Indices after;
    std::vector<Bytes> panel0;
    int escapes;
    std::vector<LineSettings> opens;  // re-opens of the port, with their settings
};
void PrintTo(const OkCancelCase& c, std::ostream* o) { *o << c.name; }

class OkCancel : public ::testing::TestWithParam<OkCancelCase> {};

TEST_P(OkCancel, StateSelectorsPanelAndLine) {
    const OkCancelCase& c = GetParam();
    Rig rig(c.params, c.connected);
    const std::uint8_t kit = rig.st().KitType;
    const bool txDelay = rig.st().TxDelay;
    const int kitEntry = rig.view.ItemIndex(Ctl::Kitsetting);
    rig.view.SetFocus(Ctl::ClrInMemo);
    rig.view.events.clear();
    std::int64_t t0 = rig.loop.nowMs();

    rig.Menu(c.answer);

    EXPECT_EQ(rig.st().ComDialogAccepted, c.accepted);
    EXPECT_FALSE(rig.comMenu.IsOpen());
    EXPECT_EQ(Of(rig.st()), c.after);
    EXPECT_EQ(rig.view.PanelHistory(0), c.panel0);
    EXPECT_EQ(rig.EscapesSent(), c.escapes);
    EXPECT_EQ(rig.port.sent.size(), static_cast<std::size_t>(c.escapes));
    // The burst follows the reset pulse of the re-open.
    ASSERT_GE(rig.port.sent.size(), static_cast<std::size_t>(c.escapes));
    const std::int64_t burst = rig.port.dtr.empty() ? t0 : rig.port.dtr.back().t;
    for (int i = 0; i < c.escapes; ++i) EXPECT_EQ(rig.port.sent[i].t, burst + 68 * i);
    ASSERT_EQ(rig.port.opens.size(), c.opens.size());
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
        EXPECT_EQ(rig.port.opens[i].settings, c.opens[i]);
        EXPECT_EQ(static_cast<int>(rig.port.opens[i].port), static_cast<int>(ComPortNumber::pnCOM1) + c.after.port);
    }
    // Every re-open is followed by the reset pulse.
    EXPECT_EQ(rig.port.dtr.size(), 2 * c.opens.size());
    EXPECT_EQ(rig.port.IsPortOpen(), c.connected);
    // The selectors show the state; neither their handlers nor the kit profile ran.
    EXPECT_EQ(rig.view.ItemIndex(Ctl::COMsetting), c.after.port);
    EXPECT_EQ(rig.view.ItemIndex(Ctl::Baudsetting), c.after.baud);
    EXPECT_EQ(rig.view.ItemIndex(Ctl::Kitsetting), kitEntry);
    EXPECT_EQ(rig.st().KitType, kit);
    EXPECT_EQ(rig.st().TxDelay, txDelay);
    // Cancel gives the focus to the terminal; OK leaves it to the re-open.
    Ctl focus = !c.accepted || c.connected ? Ctl::TxMemo : Ctl::ClrInMemo;
    EXPECT_EQ(rig.view.FocusedControl(), focus);
}

const Indices kDefaults{0, 4, 3, 2, 2, 0};
const LineSettings k9600{ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS,
                         ComPortParity::ptNONE};
const std::vector<Bytes> kAutodetect = {"Disconnected", "Reconnected", "Reconnect using autodetect...", "Reconnected"};

void Ok(SimComMenuView& d) { d.PressOk(); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, OkCancel, ::testing::Values(
    OkCancelCase{"ok_unchanged_connected_kit16", {"1"}, true, Ok, true, kDefaults, kAutodetect, 11, {k9600}},
    OkCancelCase{"ok_unchanged_connected_kit32", {"1", "-SK32"}, true, Ok, true,
        {0, 4, 3, 0, 2, 0}, kAutodetect, 11,
        {{ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb1BITS, ComPortParity::ptNONE}}},
    OkCancelCase{"ok_kit8_at_19200", {"-SK8"}, true,
        [](SimComMenuView& d) { d.Pick(ComGroup::Baud, 5); d.PressOk(); }, true,
        {0, 5, 3, 2, 2, 0}, {"Disconnected", "Reconnected"}, 0,
        {{ComPortSpeed::br19200, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS, ComPortParity::ptNONE}}},
    OkCancelCase{"ok_every_group_connected", {"1"}, true,
        [](SimComMenuView& d) {
            d.Pick(ComGroup::Port, 2); d.Pick(ComGroup::Baud, 6); d.Pick(ComGroup::Parity, 0);
            d.Pick(ComGroup::StopBits, 1); d.Pick(ComGroup::DataBits, 1); d.Check(true); d.PressOk();
        }, true,
        {2, 6, 1, 1, 0, 1}, kAutodetect, 11,
        {{ComPortSpeed::br38400, ComPortDataBits::db6BITS, ComPortStopBits::sb1HALFBITS, ComPortParity::ptEVEN}}},
    OkCancelCase{"ok_disconnected_changes_only_the_state", {}, false,
        [](SimComMenuView& d) {
            d.Pick(ComGroup::Port, 3); d.Pick(ComGroup::Baud, 0); d.Pick(ComGroup::Parity, 4); d.PressOk();
        }, true,
        {3, 0, 3, 2, 4, 0}, {}, 0, {}},
    OkCancelCase{"cancel_connected", {"1"}, true,
        [](SimComMenuView& d) { d.Pick(ComGroup::Baud, 6); d.Pick(ComGroup::Parity, 3); d.PressCancel(); }, false,
        kDefaults, {"COM settings unchanged"}, 0, {}},
    OkCancelCase{"close_box_acts_as_cancel", {}, false,
        [](SimComMenuView& d) { d.Pick(ComGroup::Port, 1); d.Check(true); d.CloseBox(); }, false,
        kDefaults, {"COM settings unchanged"}, 0, {}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// Parity, data bits and Inverse DTR are not taken from the state when the
// dialog opens: what was picked and cancelled is shown again, and OK takes it.
TEST(ComMenu, CancelledParityDataBitsAndInverseDtrAreShownAgainAndTakenByOk) {
    Rig rig({"1"}, true);
    rig.Menu([](SimComMenuView& d) {
        d.Pick(ComGroup::Parity, 3);
        d.Pick(ComGroup::DataBits, 2);
        d.Check(true);
        d.PressCancel();
    });
    EXPECT_EQ(Of(rig.st()), kDefaults);
    rig.Menu([](SimComMenuView& d) { d.PressOk(); });
    ASSERT_EQ(rig.comMenu.shown.size(), 2u);
    const auto& second = rig.comMenu.shown[1];
    EXPECT_EQ(second.items[static_cast<int>(ComGroup::Parity)], 3);  // "Odd" while ParityIndex was 2
    EXPECT_EQ(second.items[static_cast<int>(ComGroup::DataBits)], 2);
    EXPECT_TRUE(second.checked);
    EXPECT_EQ(Of(rig.st()), (Indices{0, 4, 2, 2, 3, 1}));
    ASSERT_EQ(rig.port.opens.size(), 1u);
    EXPECT_EQ(rig.port.opens[0].settings, (LineSettings{ComPortSpeed::br9600, ComPortDataBits::db7BITS,
                                                        ComPortStopBits::sb2BITS, ComPortParity::ptODD}));
}

struct ShowsCase {
    const char* name;
    std::vector<Bytes> params;
    std::function<void(SimRig&)> before;
    std::array<int, kComGroupCount> shown;  // port, baud, parity, stop bits, data bits
};
void PrintTo(const ShowsCase& c, std::ostream* o) { *o << c.name; }

class Shows : public ::testing::TestWithParam<ShowsCase> {};

// Baud, port and stop bits come from the state each time the dialog opens,
// whoever changed them.
TEST_P(Shows, PortBaudAndStopBitsFromTheState) {
    const ShowsCase& c = GetParam();
    Rig rig(c.params, false);
    // The dialog last showed something else for all three.
    rig.Menu([](SimComMenuView& d) {
        d.Pick(ComGroup::Port, 3);
        d.Pick(ComGroup::Baud, 0);
        d.Pick(ComGroup::StopBits, 1);
        d.PressCancel();
    });
    c.before(rig);
    rig.Menu([](SimComMenuView& d) { d.PressOk(); });
    ASSERT_FALSE(rig.comMenu.shown.empty());
    EXPECT_EQ(rig.comMenu.shown.back().items, c.shown);
    EXPECT_EQ(rig.st().StopBitsIndex, c.shown[static_cast<int>(ComGroup::StopBits)]);
}

void Select(SimRig& rig, Ctl c, int entry) {
    rig.view.SetItemIndex(c, entry);
    if (c == Ctl::Baudsetting) rig.form->BaudsettingChange();
    if (c == Ctl::COMsetting) rig.form->COMsettingChange();
    if (c == Ctl::Kitsetting) rig.form->Kitsettingchange();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Shows, ::testing::Values(
    ShowsCase{"defaults", {}, [](SimRig&) {}, {0, 4, 2, 2, 3}},
    ShowsCase{"baud_selector_19200", {}, [](SimRig& r) { Select(r, Ctl::Baudsetting, 5); }, {0, 5, 2, 2, 3}},
    ShowsCase{"port_selector_com2", {}, [](SimRig& r) { Select(r, Ctl::COMsetting, 1); }, {1, 4, 2, 2, 3}},
    ShowsCase{"kit32_one_stop_bit", {}, [](SimRig& r) { Select(r, Ctl::Kitsetting, 2); }, {0, 4, 2, 0, 3}},
    ShowsCase{"command_line_com4_38400", {"4", "-I38400"}, [](SimRig&) {}, {3, 6, 2, 2, 3}}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The dialogs are created only when the start-up routine has returned; its
// waits let the menu run before that.
TEST(ComMenu, NotAvailableYetDuringACommandLineStart) {
    SimRig rig({"1", "-I300", "/work/projects"});  // six settle steps
    std::vector<Bytes> panelAfter;
    Ctl focusAfter = Ctl::TxMemo;
    rig.loop.at(1000, [&] {
        rig.view.SetFocus(Ctl::ClrInMemo);
        rig.form->Guard([&] { rig.form->COMPort1Click(); });
        panelAfter.push_back(rig.view.Status(0));
        focusAfter = rig.view.FocusedControl();
    });
    rig.Start();
    ASSERT_EQ(panelAfter.size(), 1u);
    EXPECT_EQ(panelAfter[0], "COM menu not available yet");
    EXPECT_EQ(focusAfter, Ctl::ClrInMemo);  // the focus is not moved
    EXPECT_TRUE(rig.comMenu.shown.empty());
    EXPECT_EQ(rig.view.Status(0), "Ready");
    // Once started, the same command opens the dialog.
    rig.comMenu.answers.push_back([](SimComMenuView& d) { d.PressCancel(); });
    rig.form->COMPort1Click();
    EXPECT_EQ(rig.comMenu.shown.size(), 1u);
    EXPECT_EQ(rig.view.Status(0), "COM settings unchanged");
}

// The dialog is modal but the program goes on: data the kit sends while it
// is open is shown.
TEST(ComMenu, EventsFlowWhileTheDialogIsOpen) {
    Rig rig({"1"}, true);
    rig.Menu([&rig](SimComMenuView& d) {
        rig.port.Arrive("hello\r");
        rig.loop.processPending();
        d.PressCancel();
    });
    ASSERT_FALSE(rig.view.rx.lines.empty());
    EXPECT_NE(std::find(rig.view.rx.lines.begin(), rig.view.rx.lines.end(), "hello"), rig.view.rx.lines.end());
}

}  // namespace
