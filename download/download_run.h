#pragma once
#include <cstdint>
#include <optional>

#include "core/text_file.h"
#include "download/elf_records.h"
#include "platform/bytes.h"
#include "platform/io_result.h"
#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "platform/timer.h"

namespace pilotrix {

// What a download keeps beyond the fields the whole program sees: the
// answer to the command word while it comes in pieces, the kit's last
// answer as a failure line names it, the file's line count while its
// progress is shown, and an ELF file's records.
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
    // Whether stderr shows the progress, asked once per download: not a
    // system call per line.
    void SetProgressOnStderr(bool on) { progressOnStderr_ = on; }
    bool ProgressOnStderr() const { return progressOnStderr_; }

    // An ELF program file is sent as its records, made before the command
    // word goes out: from then on they are read as a file of those lines
    // is read. Forgotten (and a refusal with them) when the next download
    // starts.
    void KeepRecords(RecordText records);
    void ForgetRecords();
    bool HasRecords() const { return hasRecords_; }
    // The file gave none: the download ended before anything was sent.
    void SetRefused() { refused_ = true; }
    bool Refused() const { return refused_; }
    int RecordLines() const { return recordLines_; }
    // What a file of the records holds, CR LF ended.
    std::int64_t RecordBytes() const { return recordBytes_; }
    // A record file's lines as they were checked before the command word,
    // each ended by LF: every line read for the kit must be the next of
    // them, so the kit never gets a line the check did not see. Forgotten
    // with the records.
    void KeepChecked(Bytes lines, int count);
    bool HasChecked() const { return hasChecked_; }
    int CheckedLines() const { return checkedLines_; }
    // Whether `line` is the next checked line; it is taken then.
    bool TakeChecked(BytesView line);
    bool CheckedAllTaken() const { return checkedAt_ == checked_.size(); }
    // Opens `file` on the records, named `path`; they are handed over to
    // an anonymous file in memory, so a reload makes them anew.
    IoResult ReadRecords(TextFile& file, const Bytes& path);

private:
    Bytes held_;
    Timer quiet_;
    Bytes lastAnswer_;
    int progressLines_ = 0;
    bool progressOnStderr_ = false;
    Bytes out_;  // kept: its room serves every line
    bool hasRecords_ = false;
    bool refused_ = false;
    Bytes records_;
    int recordLines_ = 0;
    std::int64_t recordBytes_ = 0;
    bool hasChecked_ = false;
    Bytes checked_;
    std::size_t checkedAt_ = 0;  // the next line's start in checked_
    int checkedLines_ = 0;
};

}  // namespace pilotrix
