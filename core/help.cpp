#include "core/main_form.h"

namespace pilotrix {

namespace {

Bytes TrimBlanks(BytesView s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
    return Bytes(s.substr(b, e - b));
}

}  // namespace

void TMainForm::About1Click() {
    const Bytes path = desktop_.ProgramPath();
    if (path.empty()) {
        desktop_.ShowMessageDlg("Sorry, Help-file REDARUDE.HLP not found !", MsgIcon::Warning);
        return;
    }
    // A path without a separator has no directory part.
    const std::size_t cut = path.rfind('/');
    const Bytes dir = cut == Bytes::npos ? Bytes() : path.substr(0, cut);
    if (cut != Bytes::npos) filebox_.SetInitialDir(TrimBlanks(dir));
    const Bytes helpFile = dir + "/REDARUDE.HLP";
    if (desktop_.HelpContents(helpFile)) desktop_.HelpTopic(helpFile, "Pilotrix");
}

}  // namespace pilotrix
