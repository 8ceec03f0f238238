#include "core/main_form.h"
#include "platform/cp1252.h"

namespace pilotrix {

void TMainForm::OpenLogFileClick() {
    filebox_.SetFilterIndex(5);
    filebox_.SetTitle("Open Logfile");
    // Never the program file just loaded: Enter would empty it.
    filebox_.SetFileName("");
    filebox_.SetAction(FileAction::Save);
    if (!filebox_.Execute()) return;
    st_.LogFileName = filebox_.FileName();
    if (!st_.LogFile.Rewrite(st_.LogFileName)) {
        desktop_.ShowMessageDlg("Logfile could not be opened !", MsgIcon::Warning);
        return;
    }
    log_.Opened();
    Status(0, "Logfile opened");
    Status(3, "Logfile:" + PathText(st_.LogFileName));
    Bytes date = desktop_.DateText();
    Bytes time = desktop_.TimeText();
    st_.LogFile.WriteLine("Velmora Starterkit Pilotrix Logfile " + date + " " + time);
    st_.Logging = true;
    view_.SetEnabled(Ctl::OpenLogFile, false);
    view_.SetEnabled(Ctl::CloseLogFile, true);
}

void TMainForm::CloseLogFileClick() {
    st_.Logging = false;
    try {
        st_.LogFile.Close();
    } catch (const IoError&) {
        // The rest of the buffer could not be written: menus and texts stay
        // as they were, for another try. Closed with an error (the disk may
        // lack some of it): the log is closed all the same.
        if (st_.LogFile.IsOpen()) throw;
        ShowLogClosed();
        throw;
    }
    ShowLogClosed();
}

void TMainForm::ShowLogClosed() {
    view_.SetEnabled(Ctl::OpenLogFile, true);
    view_.SetEnabled(Ctl::CloseLogFile, false);
    Status(0, "Logfile closed");
    Status(3, "Logfile: none");
}

}  // namespace pilotrix
