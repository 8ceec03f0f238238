// Load (also the abort of a running download), Reload, Go; and the form's
// download routines, which hand on to the download.
#include "core/main_form.h"
#include "download/download.h"
#include "platform/cp1252.h"
#include "platform/scoped_flag.h"

namespace pilotrix {

// Outside Idle the click only aborts and returns, so no file is chosen and no second download
// starts on top of a running one.
void Download::Click() {
    if (st_.DownloadState != DownloadPhase::Idle) {
        Abort();
        return;
    }
    // A reload skips the dialog and takes CurrentFile as it stands; with no file chosen earlier it
    // is empty and nothing starts.
    if (!st_.ReloadRequested) {
        filebox_.SetFilterIndex(st_.KitType);
        if (!st_.CurrentFile.empty()) {
            // The dialog opens where the last file was: "/a/b.hex" gives "/a". A name without a
            // slash leaves the initial directory alone.
            std::size_t slash = st_.CurrentFile.rfind('/');
            if (slash != Bytes::npos) {
                // The directory of "/x.mhx" is "/".
                Bytes dir = slash == 0 ? Bytes("/") : st_.CurrentFile.substr(0, slash);
                Status(3, "Path:" + PathText(dir));
                filebox_.SetInitialDir(TrimControls(dir));
            }
        }
        filebox_.SetFileName("");
        filebox_.SetAction(FileAction::Open);
        filebox_.SetTitle("Download to Starterkit");
        if (filebox_.Execute()) {
            st_.CurrentFile = filebox_.FileName();
            Status(3, "File:" + PathText(st_.CurrentFile));
        } else {
            // Cancelling also forgets the earlier file, so the check below starts nothing and a
            // later Reload has no file to load.
            st_.CurrentFile.clear();
            Status(3, "Fileselect cancled");
        }
    }
    if (!st_.CurrentFile.empty()) Start();
    Focus();
}

void Download::Reload() {
    // The flag must be up before Click, which reads it to pass over the dialog. While a download
    // runs, Click still aborts it and reloads nothing.
    const ScopedFlag reload(st_.ReloadRequested);
    Click();
    view_.SetFocus(Ctl::Download);
}

// The three steps ask for settle times of 2600 ms in all with TxDelay set, 300 ms without.
void Download::Go() {
    const bool slow = st_.TxDelay;
    // Each step goes out only while the line is there; a step not sent is
    // not reported as done.
    struct GoStep {
        const char* panel;
        const char* bytes;
        int settleMs;
    };
    const GoStep steps[] = {{"execute program (ESC)", "\x1b", slow ? 900 : 100},
                            {"execute program (CR)", "\r", slow ? 900 : 100},
                            {"execute program (go)", "g", slow ? 800 : 100}};
    for (const GoStep& s : steps) {
        if (host_.LineGone()) break;
        Status(0, s.panel);
        host_.SendAndSettle(s.bytes, s.settleMs);
    }
    // Catches both a loop that broke off and a line lost during the last step, before the closing
    // CR is sent and success is reported.
    if (host_.LineGone()) {
        settle_.SetInterval(680);
        host_.NotDone("Go");
        return;
    }
    Status(0, "execute program (CR)");
    host_.Send("\r");
    Status(0, "program executed");
    // When steps begin, this returns before JobDone and CloseAfterDownload, so the program is not
    // closed here while they are pending.
    if (host_.BeginSteps()) {
        settle_.SetInterval(680);
        Focus();
        return;
    }
    host_.JobDone();
    if (st_.CloseAfterDownload) {
        Status(0, "closing Pilotrix...");
        host_.Quit();
    }
    settle_.SetInterval(680);
    Focus();
}

void TMainForm::DownloadClick() { subsystems_.download->Click(); }
void TMainForm::DownloadKeyPress(char) { DownloadClick(); }
void TMainForm::FileReloadClick() { subsystems_.download->Reload(); }
void TMainForm::gobtnClick() { subsystems_.download->Go(); }
void TMainForm::Timer1Timer() { subsystems_.download->TimedOut(); }
void TMainForm::Label1DblClick() { subsystems_.download->Step(); }
void TMainForm::AnswerQuietTimer() { subsystems_.download->AnswerQuiet(); }
// The download hears of the interruption before the steps do, and both get the same cause.
void TMainForm::JobInterrupted(BytesView cause) {
    subsystems_.download->Interrupted(cause);
    StepsInterrupted(cause);
}
void TMainForm::JudgeChunk(BytesView answer) { subsystems_.download->Judge(answer); }
void TMainForm::DownloadLineLost() { subsystems_.download->LineLost(); }
void TMainForm::DownloadProgramEnds() { subsystems_.download->ProgramEnds(); }
bool TMainForm::ProgramFileRefused() const { return subsystems_.download->RefusedFile(); }
IoResult TMainForm::OpenProgramFile() { return subsystems_.download->OpenFile(); }

}  // namespace pilotrix
