#pragma once
#include <optional>

#include "platform/bytes.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace pilotrix {

// What a download keeps beyond the fields the whole program sees: the
// answer to the command word while it comes in pieces, the kit's last
// answer as a failure line names it, and the file's line count while its
// progress is shown.
class DownloadRun {
public:
    // onQuiet runs when a held answer met a quiet line.
    DownloadRun(EventLoop& loop, std::function<void()> onQuiet);
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // The answer to the command word may come in pieces: a piece that
    // begins the word just sent is held until the rest comes or the line is
    // quiet for five character times at the line's speed, at least 5 ms.
    // Returns the answer once it is whole, nothing while it is held.
    std::optional<Bytes> TakeAnswerPiece(BytesView piece, BytesView word, const LineSettings& line);
    // The quiet timer fired: it stops; the answer held, unless a piece came
    // meanwhile (the timer armed again) or nothing is held.
    void StopQuiet() { quiet_.SetEnabled(false); }
    std::optional<Bytes> QuietAnswer();
    // A new command word: nothing held, no quiet awaited.
    void ForgetAnswer();

    // The kit's last answer, as one readable line for stderr.
    void Answered(BytesView answer);
    const Bytes& LastAnswer() const { return lastAnswer_; }

    // The line and its CR as one write, so the kit (and a USB adapter)
    // wakes once per line; valid until the next call.
    BytesView WithCr(BytesView line) {
        out_.assign(line);
        out_ += '\r';
        return out_;
    }

    // Lines of the running download, when its progress is shown; 0 when not.
    void SetProgressLines(int n) { progressLines_ = n; }
    int ProgressLines() const { return progressLines_; }

private:
    Bytes held_;
    Timer quiet_;
    Bytes lastAnswer_;
    int progressLines_ = 0;
    Bytes out_;  // kept: its room serves every line
};

}  // namespace pilotrix
