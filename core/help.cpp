#include <sys/stat.h>

#include "core/main_form.h"

namespace pilotrix {

namespace {

bool IsFile(const Bytes& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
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
    if (cut != Bytes::npos) filebox_.SetInitialDir(TrimControls(dir));
    // Beside the program (a build), else where an install puts it; when
    // neither has it, the viewer says so for the first.
    Bytes helpFile = dir + "/REDARUDE.HLP";
    if (const Bytes installed = dir + "/" PILOTRIX_DATA_FROM_BIN "/REDARUDE.HLP";
        !IsFile(helpFile) && IsFile(installed))
        helpFile = installed;
    if (desktop_.HelpContents(helpFile)) desktop_.HelpTopic(helpFile, "Pilotrix");
}

}  // namespace pilotrix
