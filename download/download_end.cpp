// The one way a download ends: each outcome's row says what happens then,
// in order.
#include <array>
#include <cstddef>

#include "core/job.h"
#include "core/main_form.h"
#include "download/download.h"
#include "platform/cp1252.h"

namespace pilotrix {

namespace {

enum class Act : std::uint8_t {
    None,  // the row ends
    Note,  // the row's note to the line monitor, as a fault
    Beep,
    Panel0,        // the row's text
    Panel3,        // the end's own text
    FlashFailed,   // panel 3, in the first flash phase
    Box,           // "File Open Error !", unless a -C job runs
    WarnBox,       // the end's own text as a warning, unless a -C job runs
    Idle,          // DownloadState 0
    StopTimer,     // the response time-out
    Close,         // the program file (an error ends the row)
    CloseIfOpen,   // ... if it is open (the user's abort may have closed it)
    CloseOrSay,    // ... or say that it was closed already
    CloseQuietly,  // ... without a word on an error
    Escape,        // ESC and the settle wait
    Progress100,
    EnableGo,
    DisableGo,
    RestoreBar,  // the bottom bar without the gauge
    EnableReload,
    Caption,        // the file's name in the window's caption
    MarkRefused,    // nothing went to the kit: start-up stops here
    Fail,           // JobFailed with the row's status and the end's line
    Continue,       // the next flash phase, Go or Exit
    ContinueIfJob,  // ... for a command-line job only
    NotDone,        // "Download not done: COM port lost"
    Focus,
};

struct EndRow {
    DownloadEnd end;
    const char* panel0;
    const char* note;
    int status;
    std::array<Act, 12> acts;
};

using enum Act;
namespace st = exit_status;

constexpr EndRow kEnds[] = {
    {DownloadEnd::Completed,
     "Download completed.",
     "",
     st::kOk,
     {Panel0, Progress100, Idle, Close, Escape, EnableGo, RestoreBar, EnableReload, Caption, Continue, Focus}},
    // The kit's answers to that ESC wait until this step is done (the
    // receive handler does not nest).
    {DownloadEnd::CompletedOneLine,
     "Download completed.",
     "",
     st::kOk,
     {Panel0, Escape, Idle, CloseIfOpen, RestoreBar, EnableReload, Caption, ContinueIfJob, Focus}},
    {DownloadEnd::NoRecords, "ELF file refused !", "", st::kFileRead, {MarkRefused, Panel0, Panel3, Beep, Focus, Fail}},
    {DownloadEnd::RecordsRefused,
     "Download not started: file refused !",
     "",
     st::kFileRead,
     {MarkRefused, Panel0, Panel3, Beep, WarnBox, Focus, Fail}},
    {DownloadEnd::CommandRefused,
     "ABORT - HEXDWL not accepted !",
     "",
     st::kNoAnswer,
     {Beep, Panel0, Idle, Escape, RestoreBar, Focus, Fail}},
    {DownloadEnd::LoadingError,
     "ABORT - LOADING ERROR !",
     "",
     st::kLoading,
     {Panel0, FlashFailed, Beep, Idle, Close, RestoreBar, Focus, Fail}},
    {DownloadEnd::FileOpenError, "File open error !", "", st::kFileRead, {Box, Panel0, Idle, RestoreBar, Focus, Fail}},
    {DownloadEnd::FileReadError,
     "File open error !",
     "",
     st::kFileRead,
     {CloseQuietly, Panel0, Idle, RestoreBar, Focus, Fail}},
    // The kit still waits for lines: it gets an ESC.
    {DownloadEnd::LineTooLong,
     "ABORT - LOADING ERROR !",
     "",
     st::kFileRead,
     {Panel0, Panel3, Beep, Idle, CloseQuietly, Escape, RestoreBar, Focus, Fail}},
    {DownloadEnd::FileChanged,
     "ABORT - LOADING ERROR !",
     "",
     st::kLoading,
     {Panel0, Panel3, Beep, Idle, CloseQuietly, Escape, RestoreBar, Focus, Fail}},
    // The file stays open; the next download releases it.
    {DownloadEnd::NoAnswer,
     "No response from Starterkit ... !",
     "Time-out: no answer",
     st::kNoAnswer,
     {Note, Beep, Panel0, Idle, StopTimer, Focus, Fail}},
    // The abort's box gives the focus back.
    {DownloadEnd::Aborted,
     "Download aborted !!",
     "Download aborted by the user",
     st::kLoading,
     {Note, Panel0, Idle, CloseOrSay, Escape, DisableGo, RestoreBar, EnableReload, Beep, Fail}},
    // The form says the rest: the line is gone, the job failed.
    {DownloadEnd::LineLost, "", "", st::kDeviceGone, {StopTimer, Idle, CloseQuietly, RestoreBar}},
    {DownloadEnd::NotSent, "", "", st::kOk, {NotDone}},
    // No time-out may report the kit that was left; the file is let go.
    {DownloadEnd::ProgramEnding, "", "", st::kOk, {StopTimer, Idle, CloseQuietly}},
};

constexpr bool RowsInOrder() {
    for (std::size_t i = 0; i < std::size(kEnds); ++i)
        if (static_cast<std::size_t>(kEnds[i].end) != i) return false;
    return std::size(kEnds) == static_cast<std::size_t>(DownloadEnd::ProgramEnding) + 1;
}
static_assert(RowsInOrder(), "one row per outcome, in the enum's order");

}  // namespace

void Download::CloseLinesQuietly() {
    if (!st_.DownloadFile.IsOpen()) return;
    try {
        st_.DownloadFile.Close();
    } catch (const IoError&) {
    }
}

// The descriptor goes once nothing reads it any more.
void Download::ReleaseFile() {
    if (!st_.DownloadFile.IsOpen()) program_.Close();
}

void Download::End(DownloadEnd how, const EndText& text) {
    const EndRow& row = kEnds[static_cast<std::size_t>(how)];
    ReleaseFile();
    for (const Act act : row.acts) {
        switch (act) {
            case Act::None: return;
            case Act::Note: Note(row.note, RemarkKind::Fault); break;
            case Act::Beep: desktop_.Beep(); break;
            case Act::Panel0: Status(0, row.panel0); break;
            case Act::Panel3: Status(3, text.panel3); break;
            case Act::FlashFailed:
                if (st_.FlashMode && st_.FlashPhase == 1) Status(3, "Flash programming FAILED !");
                break;
            case Act::Box:
                // With -C no box waits for a click; its text goes to stderr.
                if (!(host_.JobRunning() && st_.CloseAfterDownload))
                    desktop_.ShowMessageDlg("File Open Error !\r" + PathText(st_.CurrentFile), MsgIcon::Information);
                break;
            case Act::WarnBox:
                if (!(host_.JobRunning() && st_.CloseAfterDownload))
                    desktop_.ShowMessageDlg("Download not started !\r" + PathText(st_.CurrentFile) + ": " + text.panel3,
                                            MsgIcon::Warning);
                break;
            case Act::Idle: st_.DownloadState = DownloadPhase::Idle; break;
            case Act::StopTimer: response_.SetEnabled(false); break;
            case Act::Close:
                st_.DownloadFile.Close();
                ReleaseFile();
                break;
            case Act::CloseIfOpen:
                if (st_.DownloadFile.IsOpen()) st_.DownloadFile.Close();
                ReleaseFile();
                break;
            case Act::CloseOrSay:
                if (st_.DownloadFile.IsOpen()) st_.DownloadFile.Close();
                else Status(0, "Abort failed - File already closed !");
                ReleaseFile();
                break;
            case Act::CloseQuietly:
                CloseLinesQuietly();
                ReleaseFile();
                break;
            case Act::Escape: host_.SendEscapeAndSettle(); break;
            case Act::Progress100: view_.Load2().SetProgress(100); break;
            case Act::EnableGo: view_.SetEnabled(Ctl::gobtn, true); break;
            case Act::DisableGo: view_.SetEnabled(Ctl::gobtn, false); break;
            case Act::RestoreBar:
                view_.Load2().SetVisible(false);
                view_.SetVisible(Ctl::ClrInMemo, true);
                break;
            case Act::EnableReload:
                view_.SetEnabled(Ctl::Relbtn, true);
                view_.SetEnabled(Ctl::FileReload, true);
                break;
            case Act::Caption: view_.SetWindowCaption(Bytes(kAppTitle) + " " + PathText(st_.CurrentFile)); break;
            case Act::MarkRefused: run_.SetRefused(); break;
            case Act::Fail: host_.JobFailed(row.status, text.line); break;
            case Act::Continue: ContinueAfterDownload(); break;
            case Act::ContinueIfJob:
                if (host_.JobRunning()) ContinueAfterDownload();
                break;
            case Act::NotDone: host_.NotDone("Download"); break;
            case Act::Focus: Focus(); break;
        }
    }
}

// Flash phase 1 goes on with phase 2 on the same file; after phase 2, or a
// download without flash, -R runs the program and -C ends Pilotrix.
void Download::ContinueAfterDownload() {
    if (st_.FlashMode) {
        if (st_.FlashPhase == 1) {
            st_.FlashPhase = 2;
            Reload();
            return;
        }
        st_.FlashPhase = 1;
        Status(3, "Flash programming mode");
    }
    if (st_.RunAfterDownload) {
        Go();
    } else if (!host_.BeginSteps()) {
        host_.JobDone();
        if (st_.CloseAfterDownload) {
            Status(0, "Closing Pilotrix");
            host_.Quit();
        }
    }
}

// A download cannot go on without the kit: it ends here, so that no
// time-out hides the reason, and it stays ended when the device returns.
void Download::LineLost() {
    if (st_.DownloadState != DownloadPhase::Idle) End(DownloadEnd::LineLost);
}

void Download::ProgramEnds() {
    if (st_.DownloadState != DownloadPhase::Idle) End(DownloadEnd::ProgramEnding);
}

}  // namespace pilotrix
