/*
 * Opens and closes the port and turns the entries picked in the window and the COM dialog into
 * port settings. The picks are kept as indexes in st_; ApplyPortSettings maps them to port values
 * and, if the port was open, closes and reopens it around the change. ConnectButClick calls it
 * before opening, so picks made while disconnected take effect then.
 */
#include "core/main_form.h"
#include "platform/cp1252.h"
#include "serial/link_state.h"

namespace pilotrix {

namespace {

// Each table is indexed by an entry's position in its selector, so the order here must match the
// order of the items there.
constexpr ComPortNumber kPorts[] = {ComPortNumber::pnCOM1, ComPortNumber::pnCOM2, ComPortNumber::pnCOM3,
                                    ComPortNumber::pnCOM4};
constexpr ComPortSpeed kSpeeds[] = {ComPortSpeed::br300,  ComPortSpeed::br1200, ComPortSpeed::br2400,
                                    ComPortSpeed::br4800, ComPortSpeed::br9600, ComPortSpeed::br19200,
                                    ComPortSpeed::br38400};
constexpr ComPortDataBits kDataBits[] = {ComPortDataBits::db5BITS, ComPortDataBits::db6BITS, ComPortDataBits::db7BITS,
                                         ComPortDataBits::db8BITS};
constexpr ComPortStopBits kStopBits[] = {ComPortStopBits::sb1BITS, ComPortStopBits::sb1HALFBITS,
                                         ComPortStopBits::sb2BITS};
// The dialog's parity order, not the component's.
constexpr ComPortParity kParities[] = {ComPortParity::ptEVEN, ComPortParity::ptMARK, ComPortParity::ptNONE,
                                       ComPortParity::ptODD, ComPortParity::ptSPACE};

// An index outside the map leaves the component's setting as it was.
template <class T, std::size_t N, class Set>
void Map(std::int32_t index, const T (&map)[N], Set set) {
    // With the seven entries of kSpeeds, index 4 sets br9600, while -1 and 7 set nothing.
    if (index >= 0 && static_cast<std::size_t>(index) < N) set(map[index]);
}

constexpr char kEsc = 0x1B;
constexpr char kConnect[] = "&Connect";
constexpr char kDisconnect[] = "Disconnect";

}  // namespace

void TMainForm::ConnectButClick() {
    // The caption is the toggle's state, so it has to be set from these two constants wherever the
    // port is opened or closed by the user.
    if (view_.Caption(Ctl::ConnectBtn) == kConnect) {
        ApplyPortSettings();
        if (IoResult open = port_.OpenPort(); !open) {
            Status(0, "Error: could not connect!");
            Status(3, PathText(open.text));
            Beep();
            JobFailed(exit_status::kPortOpen, "");  // the port has said why
            return;
        }
        view_.SetCaption(Ctl::ConnectBtn, kDisconnect);
        view_.SetEnabled(Ctl::Download, true);
        view_.SetEnabled(Ctl::FileLoad, true);
        // Reloading needs a current file whose name has a dot in it; otherwise both reload
        // controls stay off.
        bool reload = !st_.CurrentFile.empty() && st_.CurrentFile.find('.') != Bytes::npos;
        view_.SetEnabled(Ctl::Relbtn, reload);
        view_.SetEnabled(Ctl::FileReload, reload);
        Status(0, "Connected");
        // The open itself does not enable DTR, as ApplyPortSettings turned that off, so this
        // handler runs after each successful open.
        SetDTRBtnClick();
        Focus();
        return;
    }
    view_.SetCaption(Ctl::ConnectBtn, kConnect);
    Status(0, "Disconnected");
    port_.ClosePort();
    // gobtn is switched off here too, but connecting does not switch it back on.
    for (Ctl c : {Ctl::gobtn, Ctl::Relbtn, Ctl::Download, Ctl::FileLoad, Ctl::FileReload}) view_.SetEnabled(c, false);
}

void TMainForm::ApplyPortSettings() {
    // A port awaiting its lost device takes the new settings (and a new
    // device) for when it reopens; closing it would end the wait.
    const bool wasOpen = port_.IsPortOpen() && !port_.AwaitingDevice();
    if (wasOpen) {
        port_.ClosePort();
        Status(0, "Disconnected");
    }
    Map(st_.PortIndex, kPorts, [&](auto v) { port_.SetComPort(v); });
    // Staged, then applied in one step.
    LineSettings line = port_.Settings();
    Map(st_.BaudIndex, kSpeeds, [&](auto v) { line.speed = v; });
    Map(st_.DataBitsIndex, kDataBits, [&](auto v) { line.dataBits = v; });
    Map(st_.StopBitsIndex, kStopBits, [&](auto v) { line.stopBits = v; });
    Map(st_.ParityIndex, kParities, [&](auto v) { line.parity = v; });
    port_.SetSettings(line);
    port_.SetEnableDTROnOpen(false);
    const PortDevices& devices = subsystems_.link->choice.devices;
    for (std::size_t i = 0; i < devices.size(); ++i) port_.SetComPortDevice(static_cast<ComPortNumber>(i), devices[i]);
    ShowComDevice();
    // A closed or waiting port has taken the new settings by now and is left as it is.
    if (!wasOpen) return;

    if (IoResult open = port_.OpenPort(); !open) {
        Status(0, "Error : could not reconnect!");
        Status(3, PathText(open.text));
        Beep();
        Focus();
        JobFailed(exit_status::kPortOpen, "");
        return;
    }
    view_.SetCaption(Ctl::ConnectBtn, kDisconnect);
    view_.SetEnabled(Ctl::Download, true);
    view_.SetEnabled(Ctl::FileLoad, true);
    SetDTRBtnClick();
    Status(0, "Reconnected");
    if (st_.KitType == 2 || st_.KitType == 3) {
        Status(0, "Reconnect using autodetect...");
        st_.SendLine.assign(1, kEsc);
        // Up to eleven ESC bytes go out, each with an interval of 68 ms. The line may be lost
        // meanwhile, so it is tested before each send, and once more below for a loss during the
        // last one.
        for (int i = 0; i < 11 && !LineGone(); ++i) SendAndSettle(st_.SendLine, 68);
        if (LineGone()) {
            NotDone("Reconnect");
            return;
        }
        Status(0, "Reconnected");
    }
    Focus();
}

// The COM selector's hint names the device behind the selected number.
void TMainForm::ShowComDevice() {
    // Map tolerates an index out of range, but the lookups below do not: both arrays hold four
    // entries.
    if (st_.PortIndex < 0 || st_.PortIndex > 3) return;
    const auto i = static_cast<std::size_t>(st_.PortIndex);
    view_.SetHint(Ctl::COMsetting,
                  Bytes("COM-port number\n") + PathText(DeviceForPort(kPorts[i], subsystems_.link->choice.devices[i])));
}

void TMainForm::ShowPortsConfProblems() {
    const std::vector<std::string>& problems = subsystems_.link->choice.problems;
    if (problems.empty()) return;
    // Only the first problem is shown in full; with three, the text ends in "(2 more on stderr)".
    Status(3, PathText(problems.front()) +
                  (problems.size() > 1 ? " (" + std::to_string(problems.size() - 1) + " more on stderr)" : ""));
}

void TMainForm::BaudsettingChange() {
    int entry = view_.ItemIndex(Ctl::Baudsetting);
    // The same entry must not reach ApplyPortSettings, which would close and reopen an open port
    // for nothing.
    if (entry == st_.BaudIndex) {
        Status(0, "Baud settings unchanged");
    } else {
        st_.BaudIndex = entry;
        ApplyPortSettings();
    }
    Focus();
}

void TMainForm::COMsettingChange() {
    // There is no test for an unchanged entry here, so picking the same number again reopens an
    // open port.
    st_.PortIndex = view_.ItemIndex(Ctl::COMsetting);
    ApplyPortSettings();
    Focus();
}

void TMainForm::Kitsettingchange() {
    switch (view_.ItemIndex(Ctl::Kitsetting)) {
        case 0:
            st_.KitType = 1;
            st_.TxDelay = true;
            // Entry 4 is br9600 in kSpeeds, and stop bits entry 2 is sb2BITS.
            view_.SetItemIndex(Ctl::Baudsetting, 4);
            st_.StopBitsIndex = 2;
            st_.BaudIndex = view_.ItemIndex(Ctl::Baudsetting);
            ApplyPortSettings();
            Status(0, "Starterkit8 : 9600, Tx delay on");
            Focus();
            break;
        case 1:
            st_.KitType = 2;
            st_.TxDelay = false;
            Status(0, "Starterkit16 : no Tx delay ");
            // Only stored: this case does not apply settings, so the stop bits reach the port at
            // the next ApplyPortSettings, such as the one in ConnectButClick.
            st_.StopBitsIndex = 2;
            Focus();
            break;
        case 2:
            // Set before ApplyPortSettings, which tests it: if the port is open, the reconnect
            // then sends the ESC bytes as well.
            st_.KitType = 3;
            st_.TxDelay = false;
            st_.StopBitsIndex = 0;
            st_.BaudIndex = view_.ItemIndex(Ctl::Baudsetting);
            ApplyPortSettings();
            Status(0, "KQ32-Starterkit");
            Focus();
            break;
        default: break;
    }
}

}  // namespace pilotrix
