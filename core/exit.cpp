#include <string>

#include "core/main_form.h"
#include "platform/cp1252.h"
#include "platform/stderr_lines.h"

namespace pilotrix {

namespace {

// Exit steps 1 and 2, shared by Exit and every other way of closing the
// window. A log that cannot be closed ends them with the I/O error.
void CloseFiles(TMainForm& f, MainView& view) {
    AppState& st = f.State();
    if (st.Logging) f.CloseLogFileClick();
    if (st.Uploading) {
        view.SetStatus(3, PathText(st.UploadFileName) + " closed");
        st.Uploading = false;
        try {
            st.UploadFile.Close();
        } catch (const IoError&) {
            view.SetStatus(3, "upload-file already closed !");
        }
    }
}

}  // namespace

void TMainForm::EndNow() {
    if (life_.ending) return;
    life_.ending = true;
    DownloadProgramEnds();
    // Each file on its own: a log that cannot be closed must not keep the
    // capture open.
    if (st_.Logging) {
        st_.Logging = false;
        try {
            st_.LogFile.Close();
        } catch (const IoError& e) {
            ReportIoError(e, "log file " + st_.LogFileName);
        }
    }
    if (st_.Uploading) {
        st_.Uploading = false;
        try {
            st_.UploadFile.Close();
        } catch (const IoError& e) {
            ReportIoError(e, "capture file " + st_.UploadFileName);
        }
    }
    loop_.quit();
}

void TMainForm::QuitBtnClick() {
    CloseFiles(*this, view_);
    view_.CloseWindow();
}

bool TMainForm::FormCloseQuery() {
    try {
        CloseFiles(*this, view_);
    } catch (const IoError& e) {
        ReportIoError(e);
        return false;
    }
    // The main window closes: the program ends once control is back in the
    // event loop, also when this runs inside a wait.
    life_.closed = true;
    JobFailed(exit_status::kLoading, st_.CurrentFile + ": the window was closed before the download completed");
    loop_.quit();
    return true;
}

}  // namespace pilotrix
