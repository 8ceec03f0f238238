// The download's lines: the kit's acceptance opens them, each ACK sends the
// next; the time-out, the user's abort and a signal's report.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/job.h"
#include "download/download.h"

namespace pilotrix {

namespace {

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

}  // namespace

void Download::AcceptCommand() {
    Status(0, "HEXDWL accepted");
    const bool elf = run_.HasRecords();
    if (!OpenLines(elf) || RefusedProgramFile(1)) return;
    StartProgress(elf);
    ArmResponse(kAnswerMs);
    host_.Send(run_.WithCr(st_.SendLine));
    st_.DownloadState = DownloadPhase::SendingLines;
    if (run_.ProgressOnStderr() && run_.ProgressLines() > 0)
        desktop_.Progress(st_.CurrentFile, 1, run_.ProgressLines(), 0);
    Status(0, "loading first line");
    view_.Load2().SetVisible(true);
    view_.SetVisible(Ctl::ClrInMemo, false);
    view_.Load2().SetProgress(0);
    st_.SentBytes = static_cast<std::int64_t>(st_.SendLine.size()) + 1;
    st_.LineNumber = 1;
    Note("Line 1 sent", RemarkKind::Step);
}

// The file measured now, opened for its lines, the first one read. False
// when that failed: the download has ended.
bool Download::OpenLines(bool elf) {
    std::int64_t size = run_.RecordBytes();
    if (IoResult measured = elf ? IoResult{} : program_.Measure(size); !measured) {
        End(DownloadEnd::FileOpenError, {"", "File Open Error ! " + st_.CurrentFile + ": " + measured.text});
        return false;
    }
    try {
        st_.FileBytes = size;
        IoResult r = elf ? run_.ReadRecords(st_.DownloadFile, st_.CurrentFile) : program_.ReadInto(st_.DownloadFile);
        if (!r) throw IoError{r.error};
        st_.SendLine = st_.DownloadFile.ReadLine(kMaxLine);
    } catch (const IoError& e) {
        End(DownloadEnd::FileReadError, {"", "File Open Error ! " + st_.CurrentFile + ": " + std::strerror(e.code)});
        return false;
    }
    return true;
}

// Counted before the first line goes out: its answer's time starts then.
// A job names the line it stopped at when a signal ends it.
void Download::StartProgress(bool elf) {
    const bool progress = desktop_.ShowsProgress();
    run_.SetProgressOnStderr(progress);
    run_.SetProgressLines(!(progress || host_.JobRunning()) ? 0
                          : elf                             ? run_.RecordLines()
                          : run_.HasChecked()               ? run_.CheckedLines()
                                                            : program_.CountLines(kMaxLine));
}

// Each line's answer is awaited, the last one's too: only its ACK completes
// the download, so a kit that refuses or drops the last record is a failure
// and no Go or second flash phase follows.
void Download::LineAcknowledged() {
    // A file of one line completes without Go; a longer one goes on.
    if (st_.DownloadFile.Eof()) {
        End(st_.LineNumber == 1 ? DownloadEnd::CompletedOneLine : DownloadEnd::Completed);
        return;
    }
    st_.SendLine = st_.DownloadFile.ReadLine(kMaxLine);
    if (RefusedProgramFile(st_.LineNumber + 1)) return;
    ArmResponse(kAnswerMs);
    host_.Send(run_.WithCr(st_.SendLine));
    ++st_.LineNumber;
    Note("Line " + std::to_string(st_.LineNumber) + " sent", RemarkKind::Step);
    st_.SentBytes += static_cast<std::int64_t>(st_.SendLine.size()) + 1;
    ShowProgress();
}

void Download::ShowProgress() {
    double percent = st_.FileBytes > 0 ? static_cast<double>(st_.SentBytes) / st_.FileBytes * 100.0 : 100.0;
    const int shown = static_cast<int>(std::min(std::trunc(percent), 100.0));
    view_.Load2().SetProgress(shown);
    Status(0, "loading line " + std::to_string(st_.LineNumber));
    // The last line completes the download: 100 %, as the gauge then shows.
    if (run_.ProgressOnStderr() && run_.ProgressLines() > 0)
        desktop_.Progress(st_.CurrentFile, st_.LineNumber, run_.ProgressLines(), st_.DownloadFile.Eof() ? 100 : shown);
}

bool Download::ProgramFileChanged() {
    TextFile& f = st_.DownloadFile;
    const std::uint64_t measured = static_cast<std::uint64_t>(st_.FileBytes);
    if (f.Position() > measured) return true;
    return f.Eof() && !f.AtCtrlZ() && f.Position() != measured;
}

// Line `line` just read is not to be sent: it is longer than any record,
// or the file grew, shrank or was cut while it was being sent (what it holds
// now is not what the kit was getting). The half-sent image is abandoned.
bool Download::RefusedProgramFile(int line) {
    const Bytes n = std::to_string(line);
    if (st_.DownloadFile.LineTooLong()) {
        End(DownloadEnd::LineTooLong, {"Not a program file: line " + n + " longer than 1 MB !",
                                       st_.CurrentFile + ": line " + n + " is longer than 1 MB: not a program file?"});
        return true;
    }
    if (ProgramFileChanged()) {
        End(DownloadEnd::FileChanged,
            {"File changed during the download !",
             st_.CurrentFile + ": ABORT - LOADING ERROR ! (the file changed during the download: " +
                 std::to_string(st_.FileBytes) + " bytes when the kit accepted it, " +
                 std::to_string(st_.DownloadFile.Position()) + " read by line " + n + "); download it again"});
        return true;
    }
    if (run_.HasChecked()) {
        // A Ctrl+Z written into it ends it early, at the size measured.
        const bool same = run_.TakeChecked(st_.SendLine);
        if (!same || (st_.DownloadFile.Eof() && !run_.CheckedAllTaken())) {
            End(DownloadEnd::FileChanged,
                {"File changed during the download !",
                 st_.CurrentFile + ": ABORT - LOADING ERROR ! (the file changed during the download: " +
                     (same ? "it ends at line " + n + ", before the lines checked"
                           : "line " + n + " is not the line checked") +
                     " before the download); download it again"});
            return true;
        }
    }
    return false;
}

void Download::TimedOut() {
    if (st_.DownloadState == DownloadPhase::Idle) {
        response_.SetEnabled(false);
        Focus();
        return;
    }
    const Bytes line = " of " + st_.CurrentFile;
    const Bytes why =
        st_.DownloadState == DownloadPhase::AwaitingEcho
            ? "no answer to " + st_.SendLine +
                  "; check that the kit is connected, powered and in its monitor, the port and the baud rate"
        : st_.DownloadStep == StepCode::Erasing
            ? "no answer to line " + std::to_string(st_.LineNumber) + line + " for " + std::to_string(kEraseMs / 1000) +
                  " s after the kit said it was erasing"
            : "no answer to line " + std::to_string(st_.LineNumber) + line + "; check the cable and the baud rate";
    End(DownloadEnd::NoAnswer, {"", host_.PortLabel() + ": No response from Starterkit ... ! (" + why + ")"});
}

// The busy half of DownloadClick.
void Download::Abort() {
    if (desktop_.MessageBox("Pilotrix is busy !\rAbort download ?", "Downloading...", MsgButtons::OkCancel,
                            MsgIcon::Stop) == MsgResult::Ok)
        End(DownloadEnd::Aborted, {"", st_.CurrentFile + ": Download aborted !! by the user"});
    Focus();
}

// Where a job stood when a signal ended it.
void Download::Interrupted(BytesView cause) {
    if (!host_.JobRunning() || host_.Ending()) return;
    Bytes where;
    const int lines = run_.ProgressLines();
    const Bytes of = lines > 0 ? " of " + Grouped(lines) : Bytes();
    if (st_.DownloadState == DownloadPhase::AwaitingEcho)
        where = "while waiting for the kit's answer to " + st_.SendLine;
    else if (st_.DownloadState == DownloadPhase::SendingLines && st_.DownloadStep == StepCode::Erasing)
        where = "while the kit was erasing, at line " + Grouped(st_.LineNumber) + of;
    else if (st_.DownloadState == DownloadPhase::SendingLines)
        where = "while loading line " + Grouped(st_.LineNumber) + of;
    else where = "at \"" + view_.Status(0) + "\"";
    desktop_.ErrorLine("pilotrix: " + st_.CurrentFile + (st_.CurrentFile.empty() ? "" : ": ") + "ended by " +
                       Bytes(cause) + " " + where);
}

}  // namespace pilotrix
