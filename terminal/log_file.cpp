#include "terminal/log_file.h"

#include "core/main_form.h"
#include "platform/cp1252.h"

namespace pilotrix {

void TMainForm::OpenLogFileClick() { subsystems_.log->Open(); }

void TMainForm::CloseLogFileClick() { subsystems_.log->Close(); }

TerminalLog::TerminalLog(AppState& st, MainView& view, FileDialog& filebox, Desktop& desktop, QuietFlush& quiet,
                         KeptFile::Report report)
    : st_(st),
      view_(view),
      filebox_(filebox),
      desktop_(desktop),
      file_(st.LogFile, st.Logging, quiet, std::move(report), "Logfile", [this](BytesView text) {
          view_.SetStatus(3, text.empty() ? "Logfile:" + PathText(st_.LogFileName) : Bytes(text));
      }) {}

void TerminalLog::Open() {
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
    file_.Opened();
    view_.SetStatus(0, "Logfile opened");
    view_.SetStatus(3, "Logfile:" + PathText(st_.LogFileName));
    Bytes date = desktop_.DateText();
    Bytes time = desktop_.TimeText();
    stamped_ = stamps_ && stamps_->InLog();
    st_.LogFile.WriteLine("Velmora Starterkit Pilotrix Logfile " + date + " " + time +
                          (stamped_ ? " with time stamps" : ""));
    st_.Logging = true;
    view_.SetEnabled(Ctl::LogTimeStamps, false);
    view_.SetEnabled(Ctl::OpenLogFile, false);
    view_.SetEnabled(Ctl::CloseLogFile, true);
}

void TerminalLog::Close() {
    st_.Logging = false;
    try {
        st_.LogFile.Close();
    } catch (const IoError&) {
        // The rest of the buffer could not be written: menus and texts stay
        // as they were, for another try. Closed with an error (the disk may
        // lack some of it): the log is closed all the same.
        if (st_.LogFile.IsOpen()) throw;
        showClosed();
        throw;
    }
    showClosed();
}

void TerminalLog::showClosed() {
    view_.SetEnabled(Ctl::OpenLogFile, true);
    view_.SetEnabled(Ctl::CloseLogFile, false);
    view_.SetEnabled(Ctl::LogTimeStamps, true);
    view_.SetStatus(0, "Logfile closed");
    view_.SetStatus(3, "Logfile: none");
}

// A long line goes to the file while it comes, not all at its end.
void TerminalLog::LineComing(const LinePiece& line) {
    // A stamped line goes whole at its end, its stamp first; holding nothing
    // ahead, it keeps the line's start in memory meanwhile.
    if (st_.Logging && !stamped_) file_.WriteAhead(line);
}

void TerminalLog::LineCompleted(const LinePiece& line) {
    st_.LogFile.KeepAhead(line.unchanged);
    if (!st_.Logging) return;
    if (!stamped_) return file_.WriteLine(line);
    stampedLine_.assign(stamps_->Text());
    // A start that left memory before this log was opened: from the file
    // that has it.
    const std::size_t at = stampedLine_.size();
    stampedLine_.resize(at + line.from);
    if (line.from > 0 && !(line.head && line.head->ReadHead(0, stampedLine_.data() + at, line.from)))
        stampedLine_.resize(at);
    stampedLine_.append(line.text);
    file_.WriteLine(LinePiece{.text = stampedLine_});
}

}  // namespace pilotrix
