#include "core/main_form.h"

namespace pilotrix {

void TMainForm::About1Click() {
    const Bytes path = desktop_.ProgramPath();
    if (path.empty()) {
        desktop_.ShowMessageDlg("Sorry, Help-file REDARUDE.HLP not found !", MsgIcon::Warning);
        return;
    }
    // A path without a separator has no directory part.
    const std::size_t cut = path.rfind('/');
    const Bytes dir = cut == Bytes::npos ? Bytes() : path.substr(0, cut);
    if (cut != Bytes::npos) filebox_.SetInitialDir(TrimControls(dir));
    const Bytes helpFile = dir + "/REDARUDE.HLP";
    if (desktop_.HelpContents(helpFile)) desktop_.HelpTopic(helpFile, "Pilotrix");
}

}  // namespace pilotrix
