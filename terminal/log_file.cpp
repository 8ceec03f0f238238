#include "core/main_form.h"

namespace pilotrix {

void TMainForm::CloseLogFileClick() {
    st_.Logging = false;
    st_.LogFile.Close();  // an I/O error here leaves menus and texts as they were
    view_.SetEnabled(Ctl::OpenLogFile, true);
    view_.SetEnabled(Ctl::CloseLogFile, false);
    Status(0, "Logfile closed");
    Status(3, "Logfile: none");
}

}  // namespace pilotrix
