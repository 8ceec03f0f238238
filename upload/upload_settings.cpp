#include "upload/upload_settings.h"

#include <algorithm>

namespace pilotrix {

void TUploadsettings::FormActivate() {
    // The group has no item for the active modes 3 and 4: it shows its last
    // one, and that change of selection counts as a pick.
    int item = std::clamp(static_cast<int>(st_.UploadMode), 0, 2);
    if (view_->ModeIndex() != item) {
        view_->SetModeIndex(item);
        modeClick();
    }
    view_->SetEditsEnabled(st_.UploadMode != CaptureMode::Manual);
}

void TUploadsettings::modeClick() {
    st_.UploadMode = static_cast<CaptureMode>(view_->ModeIndex());
    view_->SetEditsEnabled(IsAutoIdle(st_.UploadMode));
}

void TUploadsettings::Button1Click() {
    st_.DialogStartSequence = view_->StartText();
    st_.DialogStopSequence = view_->StopText();
    st_.TerminalOutput = !view_->NoTerminalOutput();
    view_->Close();
}

void TUploadsettings::Button2Click() {
    desktop_.MessageBox(
        "Use upload to receive datastreams from a device or starterkit \r"
        "which need to be stored into a file. The automatic mode will check\r"
        "for headers and footers that can be specified (default : Mot S-Records).\r"
        "The \"terminal\" should be disabled during reception to avoid drop outs due\r"
        "to delays caused by the window output.\r",
        "Upload mode information", MsgButtons::Ok, MsgIcon::Information);
}

}  // namespace pilotrix
