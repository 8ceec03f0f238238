/*
 * Picks the program file, starts or aborts its download, and later runs the loaded program on the
 * kit. Click, key press and reload all pass through DownloadClick, where DownloadState chooses
 * between abort and start. CurrentFile carries the choice to StartDownload and stays set for a
 * later reload.
 */
#include "core/main_form.h"
#include "platform/cp1252.h"
#include "platform/scoped_flag.h"

namespace pilotrix {

void TMainForm::DownloadClick() {
    if (st_.DownloadState != DownloadPhase::Idle) {
        AbortDownload();
        return;
    }
    if (!st_.ReloadRequested) {
        filebox_.SetFilterIndex(st_.KitType);
        if (!st_.CurrentFile.empty()) {
            // For "/a/b.mhx" the last slash is at 2, so the dialog opens in "/a"; a bare name
            // leaves its directory as it was.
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
            // An empty name keeps StartDownload from running below, and a reload after a cancel
            // sends nothing either.
            st_.CurrentFile.clear();
            Status(3, "Fileselect cancled");
        }
    }
    if (!st_.CurrentFile.empty()) StartDownload();
    Focus();
}

void TMainForm::DownloadKeyPress(char) { DownloadClick(); }

void TMainForm::FileReloadClick() {
    // Must be set before DownloadClick, which then skips the dialog; flash phase 2 comes this way
    // too.
    const ScopedFlag reload(st_.ReloadRequested);
    DownloadClick();
    view_.SetFocus(Ctl::Download);
}

void TMainForm::gobtnClick() {
    const bool slow = st_.TxDelay;
    // Each step goes out only while the line is there; a step not sent is
    // not reported as done.
    struct Step {
        const char* panel;
        const char* bytes;
        int settleMs;
    };
    // With TxDelay the settle times add up to 900 + 900 + 800 = 2600 ms, else 300 ms.
    const Step steps[] = {{"execute program (ESC)", "\x1b", slow ? 900 : 100},
                          {"execute program (CR)", "\r", slow ? 900 : 100},
                          {"execute program (go)", "g", slow ? 800 : 100}};
    for (const Step& s : steps) {
        if (LineGone()) break;
        Status(0, s.panel);
        SendAndSettle(s.bytes, s.settleMs);
    }
    // Catches a line lost during the last settle too, so JobDone is not reached.
    if (LineGone()) {
        timer3_.SetInterval(680);
        NotDone("Go");
        return;
    }
    Status(0, "execute program (CR)");
    Send("\r");
    Status(0, "program executed");
    JobDone();
    if (st_.CloseAfterDownload) {
        Status(0, "closing Pilotrix...");
        QuitBtnClick();
    }
    timer3_.SetInterval(680);
    Focus();
}

}  // namespace pilotrix
