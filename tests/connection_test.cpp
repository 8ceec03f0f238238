/*
 * Checks connecting, reconnecting and the timed waits of the form against a simulated port, view
 * and event loop. The tests call the form's handlers directly and then read what the rig recorded:
 * port openings, DTR changes and writes with their times, and the texts of the status panels. A
 * handler that waits keeps the loop running until it is done, so anything meant to happen during
 * the wait must be scheduled on the loop before the call. Times are in milliseconds of the loop's
 * clock and are mostly compared exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimRig;

namespace {

// Counts only writes that consist of exactly these bytes; a longer write that contains them is
// passed over.
std::vector<std::int64_t> TimesOf(const SimRig& rig, const Bytes& bytes) {
    std::vector<std::int64_t> t;
    for (auto& s : rig.port.sent)
        if (s.bytes == bytes) t.push_back(s.t);
    return t;
}

// Picks a selector entry as the user does: the selection, then the handler.
void Pick(SimRig& rig, Ctl selector, int entry) {
    // The handlers take no argument, so the new entry has to be in the view before they are
    // called.
    rig.view.SetItemIndex(selector, entry);
    if (selector == Ctl::Baudsetting) rig.form->BaudsettingChange();
    if (selector == Ctl::COMsetting) rig.form->COMsettingChange();
    if (selector == Ctl::Kitsetting) rig.form->Kitsettingchange();
}

// A rig whose start-up has already opened the port, as it does with the parameter lists used here.
// The records are emptied afterwards, so a test sees only what it causes itself. port.opens is
// kept, which is why tests look at its last entry or compare its size.
struct Connected : SimRig {
    explicit Connected(std::vector<Bytes> params = {"1"}) : SimRig(std::move(params)) {
        Start();
        view.events.clear();
        port.sent.clear();
        port.dtr.clear();
    }
};

TEST(Connect, OpensWithTheSettingsPulsesDtrAndEnablesLoad) {
    SimRig rig;
    rig.Start();
    // Taken before the click, since the pulse is over by the time the handler returns.
    int passesBefore = rig.loop.dispatchPasses();
    rig.form->ConnectButClick();
    ASSERT_TRUE(rig.port.IsPortOpen());
    const auto& open = rig.port.opens.back();
    EXPECT_EQ(open.port, ComPortNumber::pnCOM1);
    EXPECT_EQ(open.settings, (LineSettings{ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS,
                                           ComPortParity::ptNONE}));
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "Disconnect");
    EXPECT_TRUE(rig.view.Enabled(Ctl::Download));
    EXPECT_TRUE(rig.view.Enabled(Ctl::FileLoad));
    // The reload controls depend on the current file, as the next test shows, so a connection
    // alone does not enable them.
    EXPECT_FALSE(rig.view.Enabled(Ctl::Relbtn));
    EXPECT_FALSE(rig.view.Enabled(Ctl::FileReload));
    EXPECT_FALSE(rig.view.Enabled(Ctl::gobtn));
    EXPECT_EQ(rig.view.Status(0), "Connected");
    // The pulse: DTR on, at least eleven dispatch passes and 11 ms of the
    // loop's clock, DTR off; nothing is sent.
    ASSERT_EQ(rig.port.dtr.size(), 2u);
    EXPECT_TRUE(rig.port.dtr[0].on);
    EXPECT_FALSE(rig.port.dtr[1].on);
    EXPECT_EQ(rig.port.dtr[1].t - rig.port.dtr[0].t, 11);
    EXPECT_GE(rig.loop.dispatchPasses() - passesBefore, 11);
    EXPECT_FALSE(rig.port.Dtr());
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::TxMemo);
}

TEST(Connect, ReloadIsEnabledOnlyForAFileWithADot) {
    for (auto [file, enabled] : {std::pair<Bytes, bool>{"", false}, {"/w/prog", false}, {"/w/prog.mhx", true}}) {
        SimRig rig;
        rig.Start();
        // Set before the click, because it is the connect handler that decides whether reloading
        // is possible. A name without a dot counts as a folder and leaves it off.
        rig.st().CurrentFile = file;
        rig.form->ConnectButClick();
        EXPECT_EQ(rig.view.Enabled(Ctl::Relbtn), enabled) << file;
        EXPECT_EQ(rig.view.Enabled(Ctl::FileReload), enabled) << file;
    }
}

TEST(Connect, PortHeldByAnotherProgram) {
    SimRig rig;
    rig.Start();
    // The index is the port number less one, so 0 is COM1.
    rig.port.available[0] = false;
    rig.port.unavailableReason = "In use by another program (minicom, pid 4242)";
    // A successful connect moves the focus to TxMemo. Starting from another control makes it
    // visible that a failed one leaves the focus alone.
    rig.view.SetFocus(Ctl::ClrInMemo);
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Error: could not connect!");
    // The reason beside it, as the port tells it.
    EXPECT_EQ(rig.view.Status(3), "COM1 (/dev/sim0): cannot open: In use by another program (minicom, pid 4242)");
    EXPECT_EQ(rig.desktop.beeps.size(), 1u);
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "&Connect");
    EXPECT_FALSE(rig.view.Enabled(Ctl::Download));
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::ClrInMemo);  // the focus stays
}

TEST(Connect, DisconnectClosesAndDisablesTheCommands) {
    Connected rig;
    // Connecting leaves these three off. They are switched on by hand, or the checks below would
    // hold even if disconnecting did nothing to them.
    for (Ctl c : {Ctl::gobtn, Ctl::Relbtn, Ctl::FileReload}) rig.view.SetEnabled(c, true);
    rig.form->ConnectButClick();
    EXPECT_FALSE(rig.port.IsPortOpen());
    EXPECT_EQ(rig.view.Status(0), "Disconnected");
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "&Connect");
    for (Ctl c : {Ctl::gobtn, Ctl::Relbtn, Ctl::Download, Ctl::FileLoad, Ctl::FileReload})
        EXPECT_FALSE(rig.view.Enabled(c)) << CtlName(c);
}

struct ReconnectCase {
    const char* name;
    std::vector<Bytes> params;  // start-up
    Ctl selector;
    int entry;
    // The texts of panel 0 in the order they appeared, from the choice of the entry on.
    std::vector<Bytes> panel0;
    // Length of the burst of ESCs after the re-open: eleven with autodetect, none for the 8-bit
    // kit.
    int escapes;
    // The interval Timer3 is left with, which sets the length of later settle waits: 68 after a
    // burst, 680 without one.
    int timer3;
};
// GoogleTest finds this function by its name and prints the case with it, instead of dumping the
// bytes of the struct.
void PrintTo(const ReconnectCase& c, std::ostream* o) { *o << c.name; }

class Reconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(Reconnect, PanelSequenceBurstAndSettleInterval) {
    const ReconnectCase& c = GetParam();
    Connected rig(c.params);
    std::int64_t t0 = rig.loop.nowMs();
    Pick(rig, c.selector, c.entry);
    EXPECT_EQ(rig.view.PanelHistory(0), c.panel0);
    std::vector<std::int64_t> expected;
    ASSERT_FALSE(rig.port.dtr.empty());
    // The last DTR change is the end of the reset pulse, and the first ESC goes out at that
    // moment. With 11 ESCs spaced by 68 ms the last one follows 680 ms later.
    const std::int64_t burst = rig.port.dtr.back().t;  // after the pulse
    for (int i = 0; i < c.escapes; ++i) expected.push_back(burst + 68 * i);
    EXPECT_EQ(TimesOf(rig, "\x1b"), expected);
    // Together with the times above this shows that nothing but the ESCs was written.
    EXPECT_EQ(rig.port.sent.size(), static_cast<std::size_t>(c.escapes));
    EXPECT_EQ(rig.form->Timer3().Interval(), c.timer3);
    EXPECT_TRUE(rig.port.IsPortOpen());
    // Every re-open is followed by the reset pulse.
    ASSERT_EQ(rig.port.dtr.size(), 2u);
    EXPECT_EQ(rig.port.dtr[0].t, t0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Reconnect, ::testing::Values(
    ReconnectCase{"baud_kit16", {"1"}, Ctl::Baudsetting, 5,
        {"Disconnected", "Reconnected", "Reconnect using autodetect...", "Reconnected"}, 11, 68},
    ReconnectCase{"baud_kit8", {"-SK8"}, Ctl::Baudsetting, 5, {"Disconnected", "Reconnected"}, 0, 680},
    ReconnectCase{"same_port_still_reconnects", {"1"}, Ctl::COMsetting, 0,
        {"Disconnected", "Reconnected", "Reconnect using autodetect...", "Reconnected"}, 11, 68},
    ReconnectCase{"kit32_chosen", {"1"}, Ctl::Kitsetting, 2,
        {"Disconnected", "Reconnected", "Reconnect using autodetect...", "Reconnected", "KQ32-Starterkit"}, 11, 68},
    ReconnectCase{"kit8_chosen", {"-I19200"}, Ctl::Kitsetting, 0,
        {"Disconnected", "Reconnected", "Starterkit8 : 9600, Tx delay on"}, 0, 680}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

TEST(Reconnect, Kit8ForcesTheBaudSelectorTo9600) {
    // Starts at 19200 baud, entry 5, so that the change to entry 4, 9600, can be seen in the
    // selector, in the state and at the port.
    Connected rig({"-I19200"});
    Pick(rig, Ctl::Kitsetting, 0);
    EXPECT_EQ(rig.view.ItemIndex(Ctl::Baudsetting), 4);
    EXPECT_EQ(rig.st().BaudIndex, 4);
    EXPECT_EQ(rig.port.opens.back().settings.speed, ComPortSpeed::br9600);
    EXPECT_TRUE(rig.st().TxDelay);
}

TEST(Reconnect, Kit16KeepsOneStopBitUntilTheNextApply) {
    // The 32-bit kit opens the port with one stop bit. Choosing the 16-bit kit writes the new
    // StopBitsIndex into the state only, and the port gets two stop bits with the next change that
    // re-opens it.
    Connected rig({"-SK32"});
    EXPECT_EQ(rig.port.opens.back().settings.stopBits, ComPortStopBits::sb1BITS);
    std::size_t opens = rig.port.opens.size();
    Pick(rig, Ctl::Kitsetting, 1);
    EXPECT_EQ(rig.view.Status(0), "Starterkit16 : no Tx delay ");
    EXPECT_EQ(rig.st().StopBitsIndex, 2);
    EXPECT_EQ(rig.port.opens.size(), opens);  // nothing applied
    EXPECT_EQ(rig.port.Settings().stopBits, ComPortStopBits::sb1BITS);
    // Entry 5 and not 4: picking the baud rate already in use changes nothing, so the port would
    // not be opened again.
    Pick(rig, Ctl::Baudsetting, 5);
    EXPECT_EQ(rig.port.opens.back().settings.stopBits, ComPortStopBits::sb2BITS);
}

TEST(Reconnect, WhileDisconnectedOnlyStoresTheSettings) {
    SimRig rig;
    rig.Start();
    // Removes the panel texts of start-up, so that an empty history means the choice itself wrote
    // none.
    rig.view.events.clear();
    Pick(rig, Ctl::Baudsetting, 6);
    EXPECT_TRUE(rig.view.PanelHistory(0).empty());
    EXPECT_TRUE(rig.port.sent.empty());
    EXPECT_FALSE(rig.port.IsPortOpen());
    EXPECT_EQ(rig.port.Settings().speed, ComPortSpeed::br38400);
}

TEST(Reconnect, SameBaudEntryChangesNothing) {
    Connected rig;
    // Entry 4 is 9600, the rate in use. The port selector behaves differently: choosing the same
    // port again does reconnect, as the table above expects.
    Pick(rig, Ctl::Baudsetting, 4);
    EXPECT_EQ(rig.view.PanelHistory(0), std::vector<Bytes>{"Baud settings unchanged"});
    EXPECT_TRUE(rig.port.dtr.empty());
}

TEST(Reconnect, FailureLeavesDisconnectCaptionAndTheNextClickDisconnects) {
    Connected rig;
    rig.port.available[2] = false;
    Pick(rig, Ctl::COMsetting, 2);
    // The old port is closed before the new one is tried, so a failure leaves no port open.
    EXPECT_EQ(rig.view.PanelHistory(0), (std::vector<Bytes>{"Disconnected", "Error : could not reconnect!"}));
    EXPECT_EQ(rig.view.Status(3), "COM3 (/dev/sim2): cannot open: No such device");
    EXPECT_EQ(rig.desktop.beeps.size(), 1u);
    EXPECT_FALSE(rig.port.IsPortOpen());
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "Disconnect");
    EXPECT_TRUE(rig.view.Enabled(Ctl::Download));
    rig.form->ConnectButClick();
    EXPECT_EQ(rig.view.Status(0), "Disconnected");
    EXPECT_EQ(rig.view.Caption(Ctl::ConnectBtn), "&Connect");
    EXPECT_FALSE(rig.view.Enabled(Ctl::Download));
    // The selector still stands on COM3, so that port has to be available again for the next click
    // to open it. It takes two clicks to get back: the first only resets the caption and the
    // commands.
    rig.port.available[2] = true;
    rig.form->ConnectButClick();
    EXPECT_TRUE(rig.port.IsPortOpen());
}

// A selector change during the burst re-opens the port (with its own pulse
// and burst) before the outer burst sends its remaining ESCs.
TEST(Reconnect, SelectorChangeInsideTheBurst) {
    Connected rig;
    std::int64_t t0 = rig.loop.nowMs();
    // Runs from inside the burst's wait, on top of the outer handler. The outer one cannot go on
    // until the inner pulse and all its waits are over.
    rig.loop.at(t0 + 100, [&] { Pick(rig, Ctl::Baudsetting, 6); });
    Pick(rig, Ctl::Baudsetting, 5);
    EXPECT_EQ(rig.port.opens.back().settings.speed, ComPortSpeed::br38400);
    // Outer: ESC at 0 and 68; inner at 100 re-opens and sends its eleven; the
    // outer burst then sends its last nine.
    auto esc = TimesOf(rig, "\x1b");
    // Two from the outer burst before the change, eleven from the inner one and the outer's
    // remaining nine make 22. The inner ones start at 111, after a second pulse of 11 ms.
    EXPECT_EQ(esc.size(), 22u);
    const std::int64_t pulse = 11;
    ASSERT_GE(esc.size(), 3u);
    EXPECT_EQ(esc[0], t0 + pulse);
    EXPECT_EQ(esc[1], t0 + pulse + 68);
    EXPECT_EQ(esc[2], t0 + 100 + pulse);
    EXPECT_EQ(rig.port.dtr.size(), 4u);
    EXPECT_EQ(rig.view.Status(0), "Reconnected");
}

TEST(Reconnect, DisconnectDuringTheBurstSendsTheRestNowhere) {
    Connected rig;
    std::int64_t t0 = rig.loop.nowMs();
    // 200 lies between the third ESC at 147 and the fourth, which would be due at 215.
    rig.loop.at(t0 + 200, [&] { rig.form->ConnectButClick(); });
    Pick(rig, Ctl::Baudsetting, 5);
    EXPECT_EQ(TimesOf(rig, "\x1b").size(), 3u);  // at 11, 79, 147, after the pulse
    EXPECT_FALSE(rig.port.IsPortOpen());
    EXPECT_EQ(rig.loop.nowMs(), t0 + 11 + 11 * 68);  // the waits ran all the same
}

TEST(Waits, AfterAReconnectTheSettleWaitLasts68ms) {
    Connected rig;
    // The burst leaves Timer3 at 68 ms, and the settle wait below uses that interval. On a fresh
    // connection the same wait takes 680 ms, as the next test shows.
    Pick(rig, Ctl::Baudsetting, 5);
    std::int64_t t = rig.loop.nowMs();
    rig.form->SendEscapeAndSettle();
    EXPECT_EQ(rig.loop.nowMs() - t, 68);
}

// An inner wait on Timer3 clears the shared flag and enables a running
// timer, which does not restart it: its firing ends both waits.
TEST(Waits, InnerSettleWaitEndsTheOuterOne) {
    Connected rig;
    std::int64_t start = rig.loop.nowMs();
    // No time of the loop, so the check below also fails if the callback did not run.
    std::int64_t innerEnd = -1;
    // The timer was started at 0 and fires at 680, so this inner wait lasts 380 ms and not a full
    // period.
    rig.loop.at(start + 300, [&] {
        rig.form->WaitSettle();
        innerEnd = rig.loop.nowMs();
    });
    rig.form->WaitSettle();
    EXPECT_EQ(innerEnd, start + 680);
    EXPECT_EQ(rig.loop.nowMs(), start + 680);
}

TEST(Waits, InnerRoutineWaitingSeveralTimesMakesTheOuterWaitLonger) {
    Connected rig;
    std::int64_t start = rig.loop.nowMs();
    rig.loop.at(start + 300, [&] {
        // It takes two waits to show the effect. The firing at 368 ends the first, but the second
        // clears the shared flag before the outer wait, which lies beneath this callback, gets to
        // look at it.
        rig.form->SendAndSettle("\r", 68);
        rig.form->SendAndSettle("\r", 68);
    });
    rig.form->WaitSettle();
    // The inner interval change restarts the running timer at 300: fires at
    // 368 (ends the inner wait), 436; the outer flag is set then.
    EXPECT_EQ(rig.loop.nowMs(), start + 436);
    EXPECT_EQ(rig.form->Timer3().Interval(), 68);
}

TEST(Waits, PacedSendWaitsOneTimer2Period) {
    Connected rig;
    std::int64_t t = rig.loop.nowMs();
    // The pause comes after the character: 'd' leaves at once, 'i' 5 ms later, and the second call
    // returns another 5 ms after that.
    rig.form->SendPaced('d');
    rig.form->SendPaced('i');
    EXPECT_EQ(TimesOf(rig, "d"), std::vector<std::int64_t>{t});
    EXPECT_EQ(TimesOf(rig, "i"), std::vector<std::int64_t>{t + 5});
    EXPECT_EQ(rig.loop.nowMs(), t + 10);
}

TEST(Waits, ReceivedDataFlowsDuringAWait) {
    Connected rig;
    int chunks = 0;
    // Adds up the bytes, so the result is 3 however the data is split into reads.
    rig.port.SetOnReceiveData([&](SerialPort&, const char*, int n) { chunks += n; });
    rig.loop.after(100, [&] { rig.port.Arrive("abc"); });
    rig.form->WaitSettle();
    EXPECT_EQ(chunks, 3);
}

TEST(Waits, ResetPulseHandlesEventsMeanwhile) {
    Connected rig;
    std::vector<std::int64_t> chunks;
    rig.port.SetOnReceiveData([&](SerialPort&, const char*, int) { chunks.push_back(rig.loop.nowMs()); });
    const std::int64_t t0 = rig.loop.nowMs();
    // Falls inside the 11 ms pulse. The recorded time shows that the data was handled at once and
    // not only after DTR went off.
    rig.loop.at(t0 + 5, [&] { rig.port.Arrive("k"); });
    rig.form->SetDTRBtnClick();
    ASSERT_EQ(rig.port.dtr.size(), 2u);
    EXPECT_EQ(rig.port.dtr[0].t, t0);
    EXPECT_EQ(rig.port.dtr[1].t, t0 + 11);
    EXPECT_EQ(chunks, std::vector<std::int64_t>{t0 + 5});
}

TEST(Waits, ResetWhileDisconnectedOnlyMovesTheFocus) {
    SimRig rig;
    rig.Start();
    // The focus starts elsewhere, so that its move to TxMemo can be told from no move at all.
    rig.view.SetFocus(Ctl::ClrInMemo);
    rig.form->SetDTRBtnClick();
    EXPECT_TRUE(rig.port.dtr.empty());
    EXPECT_EQ(rig.view.FocusedControl(), Ctl::TxMemo);
}

TEST(Waits, PollingDelayHoldsDataBackUntilItReturnsToZero) {
    Connected rig;
    std::vector<Bytes> chunks;
    rig.port.SetOnReceiveData([&](SerialPort&, const char* d, int n) { chunks.emplace_back(d, n); });
    // Far longer than the 40 ms the test runs, so only the return to 0 at 30 ms can release the
    // data. Both arrivals then come as a single read.
    rig.port.SetComPortPollingDelay(1000);
    rig.loop.after(10, [&] { rig.port.Arrive("HEX"); });
    rig.loop.after(20, [&] { rig.port.Arrive("DWL"); });
    rig.loop.after(30, [&] { rig.port.SetComPortPollingDelay(0); });
    rig.loop.advanceBy(40);
    EXPECT_EQ(chunks, std::vector<Bytes>{"HEXDWL"});
}

}  // namespace
