#include "core/main_form.h"
#include "terminal/line_assembly.h"
#include "terminal/receive_queue.h"

namespace pilotrix {

void TMainForm::CommPortDriverReceiveData(SerialPort&, const char* data, int size) {
    if (life_.ending) return;  // the files are closed; nothing more is handled
    // While a download runs, the chunk is the kit's answer for its judge.
    subsystems_.rxQueue->Take(BytesView(data, static_cast<std::size_t>(size)),
                              st_.DownloadState != DownloadPhase::Idle);
}

// A chunk goes where the state said when it arrived: an answer that came
// while a download ran but finds it ended (its completion's ESC answered
// with ACK, say) is not judged again; the terminal gets it (and ignores
// an ACK).
void TMainForm::RouteChunk(BytesView chunk, bool toJudge) {
    // The error report opens here, while later chunks are still held.
    try {
        if (toJudge && st_.DownloadState != DownloadPhase::Idle) JudgeChunk(chunk);
        else subsystems_.rxLines->Receive(chunk);
    } catch (const IoError& e) {
        ReportIoError(e);
    }
}

}  // namespace pilotrix
