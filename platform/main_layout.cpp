/*
 * Holds the main window's start-up tables and looks them up by control. SpecOf indexes one array
 * by the enum's value, so its rows must stand in the order of Ctl. ItemsOf picks a static list by
 * case and gives an empty one for controls without items.
 */
#include "platform/main_layout.h"

namespace pilotrix {

namespace {
// Row n serves the control of value n: Relbtn has value 5 and is the sixth row.
const CtlSpec kSpecs[] = {
    {Ctl::ConnectBtn, "&Connect", "Open or close COM-port", true},
    {Ctl::COMsetting, "", "COM-port number", true},
    {Ctl::Baudsetting, "", "Baudrate", true},
    {Ctl::Kitsetting, "", "selects Starterkit type", true},
    {Ctl::Download, "&Load", "Download file to starterkit", false},
    {Ctl::Relbtn, "Reload", "load last file again", false},
    {Ctl::gobtn, "&Go", "execute loaded program on starterkit", false},
    {Ctl::Image1, "", "", true},
    {Ctl::Label1, "", "", true},
    {Ctl::SetDTRBtn, "RESET (F2)", "toggles the DTR line", true},
    {Ctl::TxTAB, "REPEAT (F3)", "transmits a TAB (repeat function)", true},
    {Ctl::ClrInMemo, "CLEAR (F4)", "clears the receive buffer", true},
    {Ctl::RxMemo, "", "", true},
    {Ctl::TxMemo, "", "", true},
    {Ctl::FileLoad, "Download", "", false},
    {Ctl::FileReload, "Reload", "", false},
    {Ctl::Upload, "Upload", "", true},
    {Ctl::OpenLogFile, "Open Log File", "", true},
    {Ctl::CloseLogFile, "Close Log File", "", false},
    {Ctl::Quit2, "E&xit", "", true},
    {Ctl::COMPort1, "COM Port Parameters", "", true},
    {Ctl::CMode, "Chat Mode", "", true},
    {Ctl::Uploadsetting1, "Upload setting", "", true},
    {Ctl::About1, "Help on...", "", true},
    {Ctl::About2, "About", "", true},
    {Ctl::TimeStamps, "Time stamps", "", true},
    {Ctl::LogTimeStamps, "Time stamps in log", "", true},
};
// Stops the build on a missing or extra row, but not on two rows swapped.
static_assert(sizeof(kSpecs) / sizeof(kSpecs[0]) == static_cast<int>(Ctl::Count_));
}  // namespace

const CtlSpec& SpecOf(Ctl c) { return kSpecs[static_cast<int>(c)]; }

const std::vector<const char*>& ItemsOf(Ctl c) {
    static const std::vector<const char*> kPorts = {"COM1", "COM2", "COM3", "COM4"};
    // A position here is not a ComPortSpeed value: "9600" is item 4, while br9600 is 6 and value 4
    // is br2400.
    static const std::vector<const char*> kBauds = {"300", "1200", "2400", "4800", "9600", "19200", "38400"};
    static const std::vector<const char*> kKits = {"  8-Bit Starterkit", "16-Bit Starterkit", "32-Bit Starterkit "};
    // Static, so the returned reference outlives the call.
    static const std::vector<const char*> kNone;
    switch (c) {
        case Ctl::COMsetting: return kPorts;
        case Ctl::Baudsetting: return kBauds;
        case Ctl::Kitsetting: return kKits;
        default: return kNone;
    }
}

}  // namespace pilotrix
