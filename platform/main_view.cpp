/*
 * Turns a control into its layout name by indexing a table that must keep the order of Ctl; the
 * assertion checks the number of names, not their order, and Count_ itself has no entry.
 */
#include "platform/main_view.h"

namespace pilotrix {

const char* CtlName(Ctl c) {
    static constexpr const char* kNames[] = {
        "ConnectBtn", "COMsetting",     "Baudsetting", "Kitsetting",  "Download",     "Relbtn",        "gobtn",
        "Image1",     "Label1",         "SetDTRBtn",   "TxTAB",       "ClrInMemo",    "RxMemo",        "TxMemo",
        "FileLoad",   "FileReload",     "Upload",      "OpenLogFile", "CloseLogFile", "Quit2",         "COMPort1",
        "CMode",      "Uploadsetting1", "About1",      "About2",      "TimeStamps",   "LogTimeStamps",
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<int>(Ctl::Count_));
    return kNames[static_cast<int>(c)];
}

}  // namespace pilotrix
