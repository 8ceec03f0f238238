// The download's steps: the command word and its answer, the lines and
// their ACKs, the response time-out.
#include "download/download.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/job.h"
#include "download/record_check.h"
#include "platform/interrupt.h"

namespace pilotrix {

namespace {

constexpr char kAck = 0x06;
constexpr unsigned kRed = 0xFF0000, kLime = 0x00FF00;

// The judge's verdict on an answer, as the line monitor shows it.
const char* Verdict(StepCode step) {
    switch (step) {
        case StepCode::CommandAccepted: return "Answer judged: command accepted";
        case StepCode::LineAcknowledged: return "Answer judged: ACK";
        case StepCode::Erasing: return "Answer judged: E, erasing";
        case StepCode::CommandRefused: return "Answer judged: command not accepted";
        default: return "Answer judged: loading error";
    }
}

// A refusal or a loading error ends the download.
RemarkKind Judged(StepCode step) {
    return step == StepCode::CommandAccepted || step == StepCode::LineAcknowledged || step == StepCode::Erasing
               ? RemarkKind::Step
               : RemarkKind::Fault;
}

}  // namespace

Download::Download(DownloadHost& host, AppState& st, DownloadWorld w, std::function<void()> onQuiet)
    : host_(host),
      st_(st),
      loop_(w.loop),
      view_(w.view),
      filebox_(w.filebox),
      desktop_(w.desktop),
      port_(w.port),
      notes_(w.notes),
      response_(w.response),
      settle_(w.settle),
      run_(w.loop, std::move(onQuiet)) {}

void Download::Note(BytesView text, RemarkKind kind) { notes_.Note(text, kind); }

void Download::ArmResponse(int ms) {
    response_.SetInterval(ms);
    response_.SetEnabled(true);
}

// The send half of DownloadClick.
void Download::Start() {
    // The one open of the file for this download, unless OpenFile made it;
    // a refusal is said once the kit has accepted, as ever.
    const bool ahead = openedAhead_ && program_.IsOpen() && program_.Path() == st_.CurrentFile;
    openedAhead_ = false;
    if (!ahead) {
        // A file left open by a time-out is released here; the next
        // download reads it again from its first line.
        CloseLinesQuietly();
        program_.Open(st_.CurrentFile);
        run_.ForgetRecords();
    }
    // An ELF file's records are made first, a record file is checked whole
    // (the job's open did that already): a file that gives none or fails
    // sends nothing to the kit.
    if (program_.IsElf()) {
        if (ahead) run_.ForgetRecords();
        if (!TakeElfRecords()) return;
    } else if (!ahead && !CheckRecordFile()) {
        return;
    }
    host_.SendEscapeAndSettle();
    if (host_.LineGone()) {
        End(DownloadEnd::NotSent);
        return;
    }
    run_.ForgetAnswer();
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
        host_.SendPaced('\r');
        // Keeps the echo of the paced word in the port until the final CR,
        // so the judge sees the answer whole.
        port_.SetComPortPollingDelay(1000);
        st_.DownloadState = DownloadPhase::AwaitingEcho;
        const Bytes word = st_.SendLine;
        for (char c : word) host_.SendPaced(c);
        if (host_.LineGone()) {
            port_.SetComPortPollingDelay(0);
            End(DownloadEnd::NotSent);
            return;
        }
    } else {
        st_.DownloadState = DownloadPhase::AwaitingEcho;
        host_.Send(st_.SendLine);
    }
    host_.Send("\r");
    Note("Command " + st_.SendLine + " sent", RemarkKind::Step);
    port_.SetComPortPollingDelay(0);
    ArmResponse(kAnswerMs);
    Focus();
}

IoResult Download::OpenFile() {
    CloseLinesQuietly();
    program_.Open(st_.CurrentFile);
    std::int64_t size = 0;
    IoResult r = program_.Measure(size);
    if (!r) {
        program_.Close();
        return r;
    }
    // A record file is checked here too, before the job's first ESC; a
    // refusal has ended the download then (RefusedFile).
    run_.ForgetRecords();
    openedAhead_ = program_.IsElf() || CheckRecordFile();
    return r;
}

// The records of the ELF file, in the kit's format: Intel HEX for the 8-bit
// kit, S-records for the others, the S0 header naming the file. False when
// it gives none; the download then ends as a file error.
bool Download::TakeElfRecords() {
    const RecordFormat format = st_.KitType == 1 ? RecordFormat::IntelHex : RecordFormat::SRecord;
    const std::size_t slash = st_.CurrentFile.rfind('/');
    const Bytes name = slash == Bytes::npos ? st_.CurrentFile : st_.CurrentFile.substr(slash + 1);
    RecordText records;
    ElfResult made = ElfFileRecords(program_.Descriptor(), format, name, records);
    program_.Close();  // the records are what is sent now
    if (made) {
        run_.KeepRecords(std::move(records));
        return true;
    }
    End(DownloadEnd::NoRecords, {made.text, st_.CurrentFile + ": " + made.text});
    return false;
}

// A file whose first line is a record is read and checked whole, and its
// lines are kept: what the kit gets must be what was checked. False when
// it failed; the download then ends before anything is sent. Any other
// text goes as it is (the kit judges it), and so does a file that cannot
// be read now: the acceptance says why, as ever.
bool Download::CheckRecordFile() {
    if (!program_.IsOpen()) return true;
    std::int64_t size = 0;
    if (!program_.Measure(size)) return true;
    TextFile f;
    if (!program_.ReadInto(f)) return true;
    RecordCheck check(st_.KitType == 1 ? RecordCheck::Format::IntelHex : RecordCheck::Format::SRecords);
    Bytes lines;
    int count = 0;
    std::optional<std::string> fault;
    try {
        do {
            const Bytes line = f.ReadLine(kMaxLine);
            if (InterruptRequested()) return true;  // the program ends
            if (f.LineTooLong()) {
                // A first line that long makes no record file: the
                // download's own reading refuses it.
                if (count == 0) return true;
                fault = "line " + std::to_string(count + 1) + " is longer than 1 MB, longer than any record";
                break;
            }
            ++count;
            if (!check.Line(line)) break;
            if (!check.IsRecordFile()) return true;
            if (f.Position() > kMaxRecordBytes) {
                fault = "more than " + std::to_string(kMaxRecordBytes >> 20) + " MB of records, more than a kit holds";
                break;
            }
            if (count == 1) lines.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kMaxRecordBytes)));
            lines += line;
            lines += '\n';
        } while (!f.Eof());
    } catch (const IoError&) {
        return true;  // the download's reading meets it again and says so
    }
    if (!fault) fault = check.Fault();
    if (!fault) {
        run_.KeepChecked(std::move(lines), count);
        return true;
    }
    program_.Close();
    End(DownloadEnd::RecordsRefused, {*fault, st_.CurrentFile + ": " + *fault});
    return false;
}

void Download::Judge(BytesView answer) {
    response_.SetEnabled(false);
    if (st_.DownloadState == DownloadPhase::AwaitingEcho) {
        if (const auto whole = run_.TakeAnswerPiece(answer, st_.SendLine, port_.Settings())) JudgeCommandAnswer(*whole);
        return;
    }
    run_.Answered(answer);
    if (answer.size() == 1 && answer[0] == kAck) st_.DownloadStep = StepCode::LineAcknowledged;
    else if (answer == "E") st_.DownloadStep = StepCode::Erasing;
    else st_.DownloadStep = StepCode::LoadingError;
    Note(Verdict(st_.DownloadStep), Judged(st_.DownloadStep));
    Step();
}

void Download::JudgeCommandAnswer(BytesView answer) {
    run_.Answered(answer);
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
    Note(Verdict(st_.DownloadStep), Judged(st_.DownloadStep));
    Step();
}

void Download::AnswerQuiet() {
    run_.StopQuiet();
    if (host_.Ending()) return;  // nothing more is judged or sent
    // Bytes already waiting in the port came before the quiet was noticed:
    // they are read first, so a busy moment of the program is not taken for
    // a quiet line.
    loop_.processPending();
    const auto answer = run_.QuietAnswer();
    if (!answer) return;  // the answer went on
    if (st_.DownloadState == DownloadPhase::AwaitingEcho) JudgeCommandAnswer(*answer);
}

void Download::Step() {
    switch (st_.DownloadStep) {
        case StepCode::CommandAccepted: AcceptCommand(); break;
        case StepCode::LineAcknowledged: LineAcknowledged(); break;
        case StepCode::Erasing:
            Status(0, "Erasing in Progress...!");
            // However long erasing takes, a kit that falls silent is found.
            response_.SetEnabled(false);
            ArmResponse(kEraseMs);
            break;
        case StepCode::CommandRefused:
            End(DownloadEnd::CommandRefused,
                {"", host_.PortLabel() + ": ABORT - HEXDWL not accepted ! (the kit answered " + run_.LastAnswer() +
                         "); check the kit type (-SK8, -SK16, -SK32) and the baud rate"});
            break;
        case StepCode::LoadingError:
            End(DownloadEnd::LoadingError,
                {"", st_.CurrentFile + ": ABORT - LOADING ERROR ! (line " + std::to_string(st_.LineNumber) +
                         " answered " + run_.LastAnswer() + "); check that the file is meant for this kit and intact"});
            break;
        case StepCode::None: break;
    }
}

}  // namespace pilotrix
