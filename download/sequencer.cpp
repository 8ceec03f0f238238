#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/main_form.h"
#include "download/download_run.h"
#include "download/elf_records.h"
#include "platform/cp1252.h"
#include "platform/interrupt.h"

namespace pilotrix {

namespace {

constexpr char kAck = 0x06;
// The kit's answer to the command or a line is awaited this long; while it
// erases flash ("E"), this long without a byte from it.
constexpr int kAnswerMs = 1000;
constexpr int kEraseMs = 30000;
// No record format has lines this long; a file that does is no program
// file, and reading never holds more of it.
constexpr std::size_t kMaxLine = 1u << 20;
constexpr unsigned kRed = 0xFF0000, kLime = 0x00FF00;

// Lines as the download reads them (at least one); 0 when unreadable.
// A signal stops the count between two lines.
int CountLines(const Bytes& path) {
    TextFile f;
    if (!f.Reset(path)) return 0;
    int n = 0;
    try {
        do {
            f.ReadLine(kMaxLine);
            if (f.LineTooLong() || InterruptRequested()) return 0;
            ++n;
        } while (!f.Eof());
        f.Close();
    } catch (const IoError&) {
        return 0;
    }
    return n;
}

// 2002 as "2,002".
Bytes Grouped(long long n) {
    const Bytes digits = std::to_string(n);
    const std::size_t sign = n < 0 ? 1 : 0;
    Bytes out = digits.substr(0, sign);
    for (std::size_t i = sign; i < digits.size(); ++i) {
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The judge's verdict on an answer, as the line monitor shows it.
const char* Verdict(StepCode step) {
    switch (step) {
        case StepCode::CommandAccepted:
            return "Answer judged: command accepted";
        case StepCode::LineAcknowledged:
            return "Answer judged: ACK";
        case StepCode::Erasing:
            return "Answer judged: E, erasing";
        case StepCode::CommandRefused:
            return "Answer judged: command not accepted";
        default:
            return "Answer judged: loading error";
    }
}

// A refusal or a loading error ends the download.
RemarkKind Judged(StepCode step) {
    return step == StepCode::CommandAccepted || step == StepCode::LineAcknowledged || step == StepCode::Erasing
               ? RemarkKind::Step
               : RemarkKind::Fault;
}

}  // namespace

void TMainForm::RestoreBottomBar() {
    view_.Load2().SetVisible(false);
    view_.SetVisible(Ctl::ClrInMemo, true);
}

// The send half of DownloadClick.
void TMainForm::StartDownload() {
    // A file left open by a time-out is released here; the next download
    // reads it again from its first line.
    if (st_.DownloadFile.IsOpen()) {
        try {
            st_.DownloadFile.Close();
        } catch (const IoError&) {
        }
    }
    // An ELF file's records are made first: a file that gives none sends
    // nothing to the kit.
    download_->ForgetRecords();
    if (IsElfFile(st_.CurrentFile) && !TakeElfRecords()) return;
    SendEscapeAndSettle();
    if (LineGone()) {
        NotDone("Download");
        return;
    }
    download_->ForgetAnswer();
    Status(0, "Send HEXDWL...");
    if (!st_.FlashMode) {
        st_.SendLine = "HEXDWL";
    } else if (st_.FlashPhase == 1) {
        st_.SendLine = "HEXDWL1";
        Status(3, "Checking and erasing sectors...");
    } else {
        st_.SendLine = "HEXDWL2";
        Status(3, "Programming flash memory...");
    }
    if (st_.TxDelay) {
        SendPaced('\r');
        // Keeps the echo of the paced word in the port until the final CR,
        // so the judge sees the answer whole.
        port_.SetComPortPollingDelay(1000);
        st_.DownloadState = DownloadPhase::AwaitingEcho;
        const Bytes word = st_.SendLine;
        for (char c : word) SendPaced(c);
        if (LineGone()) {
            port_.SetComPortPollingDelay(0);
            NotDone("Download");
            return;
        }
    } else {
        st_.DownloadState = DownloadPhase::AwaitingEcho;
        Send(st_.SendLine);
    }
    Send("\r");
    notes_.Note("Command " + st_.SendLine + " sent", RemarkKind::Step);
    port_.SetComPortPollingDelay(0);
    timer1_.SetInterval(kAnswerMs);
    timer1_.SetEnabled(true);
    Focus();
}

// The records of the ELF file CurrentFile, in the kit's format: Intel HEX
// for the 8-bit kit, S-records for the others, the S0 header naming the
// file. False when it gives none; the download then ends as a file error.
bool TMainForm::TakeElfRecords() {
    const RecordFormat format = st_.KitType == 1 ? RecordFormat::IntelHex : RecordFormat::SRecord;
    const std::size_t slash = st_.CurrentFile.rfind('/');
    const Bytes name = slash == Bytes::npos ? st_.CurrentFile : st_.CurrentFile.substr(slash + 1);
    RecordText records;
    ElfResult made = ElfFileRecords(st_.CurrentFile, format, name, records);
    if (made) {
        download_->KeepRecords(std::move(records));
        return true;
    }
    download_->SetRefused();
    Status(0, "ELF file refused !");
    Status(3, made.text);
    Beep();
    Focus();
    JobFailed(exit_status::kFileRead, st_.CurrentFile + ": " + made.text);
    return false;
}

bool TMainForm::ProgramFileRefused() const { return download_->Refused(); }

void TMainForm::JudgeChunk(BytesView answer) {
    timer1_.SetEnabled(false);
    if (st_.DownloadState == DownloadPhase::AwaitingEcho) {
        if (const auto whole = download_->TakeAnswerPiece(answer, st_.SendLine, port_.Settings()))
            JudgeCommandAnswer(*whole);
        return;
    }
    download_->Answered(answer);
    if (answer.size() == 1 && answer[0] == kAck)
        st_.DownloadStep = StepCode::LineAcknowledged;
    else if (answer == "E")
        st_.DownloadStep = StepCode::Erasing;
    else
        st_.DownloadStep = StepCode::LoadingError;
    notes_.Note(Verdict(st_.DownloadStep), Judged(st_.DownloadStep));
    Label1DblClick();
}

void TMainForm::JudgeCommandAnswer(BytesView answer) {
    download_->Answered(answer);
    Gauge& g = view_.Load2();
    if (answer == "HEXDWL") {
        g.SetKind(GaugeKind::gkHorizontalBar);
        g.SetForeColor(kRed);
        st_.DownloadStep = StepCode::CommandAccepted;
    } else if (answer == "HEXDWL1") {
        g.SetKind(GaugeKind::gkPie);
        g.SetForeColor(kLime);
        st_.DownloadStep = StepCode::CommandAccepted;
    } else if (answer == "HEXDWL2") {
        g.SetKind(GaugeKind::gkPie);
        g.SetForeColor(kRed);
        st_.DownloadStep = StepCode::CommandAccepted;
    } else {
        st_.DownloadStep = StepCode::CommandRefused;
    }
    notes_.Note(Verdict(st_.DownloadStep), Judged(st_.DownloadStep));
    Label1DblClick();
}

void TMainForm::AnswerQuietTimer() {
    download_->StopQuiet();
    if (ending_) return;  // nothing more is judged or sent
    // Bytes already waiting in the port came before the quiet was noticed:
    // they are read first, so a busy moment of the program is not taken for
    // a quiet line.
    loop_.processPending();
    const auto answer = download_->QuietAnswer();
    if (!answer) return;  // the answer went on
    if (st_.DownloadState == DownloadPhase::AwaitingEcho) JudgeCommandAnswer(*answer);
}

void TMainForm::Label1DblClick() {
    switch (st_.DownloadStep) {
        case StepCode::CommandAccepted:
            AcceptCommand();
            break;
        case StepCode::LineAcknowledged:
            LineAcknowledged();
            break;
        case StepCode::Erasing:
            Status(0, "Erasing in Progress...!");
            // However long erasing takes, a kit that falls silent is found.
            timer1_.SetEnabled(false);
            timer1_.SetInterval(kEraseMs);
            timer1_.SetEnabled(true);
            break;
        case StepCode::CommandRefused:
            Beep();
            Status(0, "ABORT - HEXDWL not accepted !");
            st_.DownloadState = DownloadPhase::Idle;
            SendEscapeAndSettle();
            RestoreBottomBar();
            Focus();
            JobFailed(exit_status::kNoAnswer, PortLabel() + ": ABORT - HEXDWL not accepted ! (the kit answered " +
                                                  download_->LastAnswer() + "); check the kit type (-SK8, -SK16, -SK32) and the baud rate");
            break;
        case StepCode::LoadingError:
            Status(0, "ABORT - LOADING ERROR !");
            if (st_.FlashMode && st_.FlashPhase == 1) Status(3, "Flash programming FAILED !");
            Beep();
            st_.DownloadState = DownloadPhase::Idle;
            st_.DownloadFile.Close();
            RestoreBottomBar();
            Focus();
            JobFailed(exit_status::kLoading, st_.CurrentFile + ": ABORT - LOADING ERROR ! (line " +
                                                 std::to_string(st_.LineNumber) + " answered " + download_->LastAnswer() +
                                                 "); check that the file is meant for this kit and intact");
            break;
        case StepCode::None:
            break;
    }
}

void TMainForm::AcceptCommand() {
    Status(0, "HEXDWL accepted");
    std::int64_t size = download_->RecordBytes();
    const bool elf = download_->HasRecords();
    if (IoResult measured = elf ? IoResult{} : MeasureProgramFile(st_.CurrentFile, size); !measured) {
        // With -C no box waits for a click; its text goes to stderr.
        if (!(JobRunning() && st_.CloseAfterDownload))
            desktop_.ShowMessageDlg("File Open Error !\r" + PathText(st_.CurrentFile), MsgIcon::Information);
        Status(0, "File open error !");
        st_.DownloadState = DownloadPhase::Idle;
        RestoreBottomBar();
        Focus();
        JobFailed(exit_status::kFileRead, "File Open Error ! " + st_.CurrentFile + ": " + measured.text);
        return;
    }
    try {
        st_.FileBytes = size;
        IoResult r = elf ? download_->ReadRecords(st_.DownloadFile, st_.CurrentFile) : st_.DownloadFile.Reset(st_.CurrentFile);
        if (!r) throw IoError{r.error};
        st_.SendLine = st_.DownloadFile.ReadLine(kMaxLine);
    } catch (const IoError& e) {
        if (st_.DownloadFile.IsOpen()) {
            try {
                st_.DownloadFile.Close();
            } catch (const IoError&) {
            }
        }
        Status(0, "File open error !");
        st_.DownloadState = DownloadPhase::Idle;
        RestoreBottomBar();
        Focus();
        JobFailed(exit_status::kFileRead, "File Open Error ! " + st_.CurrentFile + ": " + std::strerror(e.code));
        return;
    }
    if (RefusedProgramFile(1)) return;
    // Counted before the first line goes out: its answer's time starts then.
    // A job names the line it stopped at when a signal ends it.
    const bool progress = desktop_.ShowsProgress();
    download_->SetProgressOnStderr(progress);
    download_->SetProgressLines(!(progress || JobRunning()) ? 0 : elf ? download_->RecordLines() : CountLines(st_.CurrentFile));
    timer1_.SetInterval(kAnswerMs);
    timer1_.SetEnabled(true);
    Send(download_->WithCr(st_.SendLine));
    st_.DownloadState = DownloadPhase::SendingLines;
    if (progress && download_->ProgressLines() > 0)
        desktop_.Progress(st_.CurrentFile, 1, download_->ProgressLines(), 0);
    Status(0, "loading first line");
    view_.Load2().SetVisible(true);
    view_.SetVisible(Ctl::ClrInMemo, false);
    view_.Load2().SetProgress(0);
    st_.SentBytes = static_cast<std::int64_t>(st_.SendLine.size()) + 1;
    st_.LineNumber = 1;
    notes_.Note("Line 1 sent", RemarkKind::Step);
}

void TMainForm::LineAcknowledged() {
    if (st_.DownloadFile.Eof()) {
        CompletionA();
        return;
    }
    st_.SendLine = st_.DownloadFile.ReadLine(kMaxLine);
    if (RefusedProgramFile(st_.LineNumber + 1)) return;
    timer1_.SetInterval(kAnswerMs);
    timer1_.SetEnabled(true);
    Send(download_->WithCr(st_.SendLine));
    ++st_.LineNumber;
    notes_.Note("Line " + std::to_string(st_.LineNumber) + " sent", RemarkKind::Step);
    st_.SentBytes += static_cast<std::int64_t>(st_.SendLine.size()) + 1;
    double percent = st_.FileBytes > 0 ? static_cast<double>(st_.SentBytes) / st_.FileBytes * 100.0 : 100.0;
    const int shown = static_cast<int>(std::min(std::trunc(percent), 100.0));
    view_.Load2().SetProgress(shown);
    Status(0, "loading line " + std::to_string(st_.LineNumber));
    // The last line completes the download: 100 %, as the gauge then shows.
    if (download_->ProgressOnStderr() && download_->ProgressLines() > 0)
        desktop_.Progress(st_.CurrentFile, st_.LineNumber, download_->ProgressLines(),
                          st_.DownloadFile.Eof() ? 100 : shown);
    if (st_.DownloadFile.Eof()) CompletionB();
}

// The file's only line was acknowledged.
void TMainForm::CompletionA() {
    Status(0, "Download completed.");
    SendEscapeAndSettle();
    st_.DownloadState = DownloadPhase::Idle;
    // The kit's answers to that ESC wait until this step is done (the
    // receive handler does not nest); the user's abort may have closed it.
    if (st_.DownloadFile.IsOpen()) st_.DownloadFile.Close();
    RestoreBottomBar();
    view_.SetEnabled(Ctl::Relbtn, true);
    view_.SetEnabled(Ctl::FileReload, true);
    view_.SetWindowCaption(Bytes(kAppTitle) + " " + PathText(st_.CurrentFile));
    // A command-line job goes on as after any complete download; a
    // download from the window stops here.
    if (JobRunning()) ContinueAfterDownload();
    Focus();
}

void TMainForm::CompletionB() {
    Status(0, "Download completed.");
    view_.Load2().SetProgress(100);
    st_.DownloadState = DownloadPhase::Idle;
    st_.DownloadFile.Close();
    SendEscapeAndSettle();
    view_.SetEnabled(Ctl::gobtn, true);
    RestoreBottomBar();
    view_.SetEnabled(Ctl::Relbtn, true);
    view_.SetEnabled(Ctl::FileReload, true);
    view_.SetWindowCaption(Bytes(kAppTitle) + " " + PathText(st_.CurrentFile));
    ContinueAfterDownload();
    Focus();
}

// Flash phase 1 goes on with phase 2 on the same file; after phase 2, or a
// download without flash, -R runs the program and -C ends Pilotrix.
void TMainForm::ContinueAfterDownload() {
    if (st_.FlashMode) {
        if (st_.FlashPhase == 1) {
            st_.FlashPhase = 2;
            FileReloadClick();
            return;
        }
        st_.FlashPhase = 1;
        Status(3, "Flash programming mode");
    }
    if (st_.RunAfterDownload) {
        gobtnClick();
    } else {
        JobDone();
        if (st_.CloseAfterDownload) {
            Status(0, "Closing Pilotrix");
            QuitBtnClick();
        }
    }
}

bool TMainForm::ProgramFileChanged() {
    TextFile& f = st_.DownloadFile;
    const std::uint64_t measured = static_cast<std::uint64_t>(st_.FileBytes);
    if (f.Position() > measured) return true;
    return f.Eof() && !f.AtCtrlZ() && f.Position() != measured;
}

// Line `line` just read is not to be sent: it is longer than any record,
// or the file grew, shrank or was cut while it was being sent (what it holds
// now is not what the kit was getting). The half-sent image is abandoned.
bool TMainForm::RefusedProgramFile(int line) {
    Bytes why, panel3;
    int status = exit_status::kLoading;
    if (st_.DownloadFile.LineTooLong()) {
        panel3 = "Not a program file: line " + std::to_string(line) + " longer than 1 MB !";
        why = "line " + std::to_string(line) + " is longer than 1 MB: not a program file?";
        status = exit_status::kFileRead;
    } else if (ProgramFileChanged()) {
        panel3 = "File changed during the download !";
        why = "ABORT - LOADING ERROR ! (the file changed during the download: " + std::to_string(st_.FileBytes) +
              " bytes when the kit accepted it, " + std::to_string(st_.DownloadFile.Position()) + " read by line " +
              std::to_string(line) + "); download it again";
    } else {
        return false;
    }
    Status(0, "ABORT - LOADING ERROR !");
    Status(3, panel3);
    Beep();
    st_.DownloadState = DownloadPhase::Idle;
    try {
        st_.DownloadFile.Close();
    } catch (const IoError&) {
    }
    SendEscapeAndSettle();  // the kit still waits for lines
    RestoreBottomBar();
    Focus();
    JobFailed(status, st_.CurrentFile + ": " + why);
    return true;
}

void TMainForm::Timer1Timer() {
    Bytes failure;
    if (st_.DownloadState != DownloadPhase::Idle) {
        notes_.Note("Time-out: no answer", RemarkKind::Fault);
        failure = PortLabel() + ": No response from Starterkit ... ! (" +
                  (st_.DownloadState == DownloadPhase::AwaitingEcho
                       ? "no answer to " + st_.SendLine +
                             "; check that the kit is connected, powered and in its monitor, the port and the baud rate"
                       : st_.DownloadStep == StepCode::Erasing
                       ? "no answer to line " + std::to_string(st_.LineNumber) + " of " + st_.CurrentFile + " for " +
                             std::to_string(kEraseMs / 1000) + " s after the kit said it was erasing"
                       : "no answer to line " + std::to_string(st_.LineNumber) + " of " + st_.CurrentFile +
                             "; check the cable and the baud rate") +
                  ")";
        Beep();
        Status(0, "No response from Starterkit ... !");
        st_.DownloadState = DownloadPhase::Idle;
    }
    timer1_.SetEnabled(false);
    Focus();
    if (!failure.empty()) JobFailed(exit_status::kNoAnswer, failure);
}

// The busy half of DownloadClick.
void TMainForm::AbortDownload() {
    if (desktop_.MessageBox("Pilotrix is busy !\rAbort download ?", "Downloading...", MsgButtons::OkCancel,
                            MsgIcon::Stop) == MsgResult::Ok) {
        notes_.Note("Download aborted by the user", RemarkKind::Fault);
        Status(0, "Download aborted !!");
        st_.DownloadState = DownloadPhase::Idle;
        if (st_.DownloadFile.IsOpen())
            st_.DownloadFile.Close();
        else
            Status(0, "Abort failed - File already closed !");
        SendEscapeAndSettle();
        view_.SetEnabled(Ctl::gobtn, false);
        RestoreBottomBar();
        view_.SetEnabled(Ctl::Relbtn, true);
        view_.SetEnabled(Ctl::FileReload, true);
        Beep();
        JobFailed(exit_status::kLoading, st_.CurrentFile + ": Download aborted !! by the user");
    }
    Focus();
}

// Where a job stood when a signal ended it.
void TMainForm::JobInterrupted(BytesView cause) {
    if (!JobRunning() || ending_) return;
    Bytes where;
    const int lines = download_->ProgressLines();
    const Bytes of = lines > 0 ? " of " + Grouped(lines) : Bytes();
    if (st_.DownloadState == DownloadPhase::AwaitingEcho)
        where = "while waiting for the kit's answer to " + st_.SendLine;
    else if (st_.DownloadState == DownloadPhase::SendingLines && st_.DownloadStep == StepCode::Erasing)
        where = "while the kit was erasing, at line " + Grouped(st_.LineNumber) + of;
    else if (st_.DownloadState == DownloadPhase::SendingLines)
        where = "while loading line " + Grouped(st_.LineNumber) + of;
    else
        where = "at \"" + view_.Status(0) + "\"";
    desktop_.ErrorLine("pilotrix: " + st_.CurrentFile + (st_.CurrentFile.empty() ? "" : ": ") + "ended by " +
                       Bytes(cause) + " " + where);
}

}  // namespace pilotrix
