#include <sys/stat.h>

#include "core/command_line.h"
#include "core/main_form.h"
#include "core/test_steps.h"
#include "platform/cp1252.h"

namespace pilotrix {

namespace {

bool IsDirectory(const Bytes& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

}  // namespace

void TMainForm::SetWindowSystemParams(std::vector<bool> taken) { windowSystemParams_ = std::move(taken); }

// Said once each, whatever happens next.
void TMainForm::ApplyOptions(const CommandLine& cl) {
    for (const Bytes& line : ApplyCommandLine(st_, cl, windowSystemParams_)) desktop_.ErrorLine(line);
}

void TMainForm::FormActivate() {
    if (life_.activated) return;  // later activations (after a dialog, say) do nothing
    life_.activated = true;

    st_.LongStartDelay = false;
    st_.FlashPhase = 1;
    st_.FlashMode = st_.RunAfterDownload = st_.CloseAfterDownload = false;
    st_.Logging = st_.ChatMode = false;
    st_.RxLineCount = 0;
    st_.RxLineLimit = 500;
    st_.KitType = 2;
    st_.PortIndex = 0;
    st_.BaudIndex = 4;
    st_.DataBitsIndex = 3;
    st_.StopBitsIndex = 2;
    st_.ParityIndex = 2;
    st_.InverseDtr = 0;
    st_.CurrentFile.clear();
    st_.ReloadRequested = false;
    st_.Uploading = false;
    st_.UploadBytes = 0;
    st_.UploadMode = CaptureMode::Manual;
    st_.TerminalOutput = true;
    st_.PartialLine.clear();

    const CommandLine cl = ScanCommandLine(params_);
    ApplyOptions(cl);
    TestPlan plan = ReadTestSteps(cl);
    const bool hasSteps = plan.Any();
    if (!plan.problem.empty()) {
        // Nothing is opened for a run whose steps cannot be judged.
        job_.Start();
        JobFailed(exit_status::kBadStep, plan.problem);
        if (!life_.closed) QuitBtnClick();
        return;
    }
    if (hasSteps) PrepareSteps(std::move(plan));

    view_.SetItemIndex(Ctl::COMsetting, st_.PortIndex);
    ShowComDevice();
    view_.SetItemIndex(Ctl::Baudsetting, st_.BaudIndex);
    view_.SetItemIndex(Ctl::Kitsetting, st_.KitType - 1);

    Kitsettingchange();
    ShowPortsConfProblems();

    if (params_.empty()) return;
    const Bytes& last = params_.back();
    // An existing folder is a folder even with a "." in its name.
    const bool folder = IsDirectory(last);
    const bool programFile = cl.path && last.find('.') != Bytes::npos && !folder;
    if (programFile || hasSteps) {
        // Steps without a program file begin right after the connect.
        job_.Start();
    } else if (st_.CloseAfterDownload) {
        // -C asks for a job; without one it would wait forever, windowless.
        job_.Start();
        JobFailed(exit_status::kFileRead, NoJobReason(cl, windowSystemParams_, folder));
        return;
    }

    ConnectButClick();
    if (life_.ending || life_.closed) return;  // a signal, or -C and the port failed

    if (st_.LongStartDelay) BaudsettingChange();
    if (life_.closed) return;

    if (cl.path) {
        int f = (st_.LongStartDelay && st_.KitType != 1) ? 9 : 1;
        int steps = f * (6 - st_.BaudIndex);
        for (int i = 0; i < steps && !life_.ending; ++i) {
            Status(0, "Connecting...");
            WaitSettle();
        }
        if (life_.ending) return;
        st_.CurrentFile = last;
        if (programFile) {
            // Nothing goes to the kit for a file that cannot be read, and
            // panel 0 keeps saying so.
            // The download below reads the file from this open.
            if (IoResult readable = OpenProgramFile(); !readable) {
                Status(3, PathText(st_.CurrentFile));
                if (!st_.CloseAfterDownload)
                    desktop_.ShowMessageDlg("File Open Error !\r" + PathText(st_.CurrentFile), MsgIcon::Information);
                Status(0, "File open error !");
                JobFailed(exit_status::kFileRead, "File Open Error ! " + st_.CurrentFile + ": " + readable.text);
                return;
            }
            // A record file that failed its check: not even ESC goes out.
            if (ProgramFileRefused()) return;
            SendEscapeAndSettle();
            FileReloadClick();
            // Refused before the command word (an ELF file without
            // records): the panels keep saying why.
            if (ProgramFileRefused()) return;
            view_.SetFocus(Ctl::Download);
            Status(3, PathText(st_.CurrentFile));
            if (LineGone()) return;  // panel 0 says the download was not done
        } else {
            filebox_.SetInitialDir(TrimControls(st_.CurrentFile));
            Status(3, "defaultpath=" + PathText(st_.CurrentFile));
        }
    }

    Status(0, "Ready");
    if (!programFile) BeginSteps();
}

}  // namespace pilotrix
