#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/text_file.h"
#include "platform/event_loop.h"
#include "platform/line_listener.h"

namespace pilotrix {

class QuietFlush;

// A file the receive path writes line by line (the log, the capture). A
// refusing disk is reported once per episode, which ends only when a line
// has really reached the disk; the first errno is kept for the file's end.
// Meanwhile panel 3 counts the lines lost (a line the buffer keeps for the
// next try is not), and says what the file is again once the disk takes
// the lines.
class KeptFile {
public:
    using Report = std::function<void(const IoError&)>;
    // What panel 3 shows: `text`, or the file's own line when empty.
    using Show = std::function<void(BytesView text)>;
    // `inUse` is the flag that says the file is being written (Logging,
    // Uploading); `label` names it in panel 3 ("Logfile").
    KeptFile(TextFile& file, const bool& inUse, QuietFlush& quiet, Report report, Bytes label, Show show);

    // A newly opened file: no episode, no error yet.
    void Opened() {
        failing_ = false;
        firstError_ = 0;
        lostBefore_ = file_.DroppedLines();
    }
    // The line assembly holds, which may begin past the file's part of it:
    // what lies between is read back from `line.head` first.
    void WriteLine(const LinePiece& line);
    // A line still coming: what changed of it, and what goes ahead.
    void WriteAhead(const LinePiece& line);
    // What the buffer holds goes to the disk now; what a refusing disk
    // kept is tried again with the next line.
    void Flush();
    // The first write error since the file was opened; 0 when none.
    int FirstError() const { return firstError_; }

private:
    // `lostBefore`: the file's lost lines before the write that failed.
    void failed(const IoError& e, std::uint64_t lostBefore);
    void recovered();
    void show(int code);
    // The line's start that assembly let go of and this file lacks.
    void catchUp(const LinePiece& line);

    TextFile& file_;
    const bool& inUse_;
    QuietFlush& quiet_;
    Report report_;
    Bytes label_;
    Show show_;
    bool failing_ = false;
    int firstError_ = 0;
    std::uint64_t lostBefore_ = 0;  // lines lost before this episode
};

// Lines kept in a file's buffer reach the disk at the latest this long after
// they came, however slowly the kit writes: one timer for all kept files,
// armed by the first line left in a buffer, never a write per line.
class QuietFlush {
public:
    static constexpr int kMs = 1000;
    explicit QuietFlush(EventLoop& loop);
    // Files flushed at the tick, in this order.
    void Add(KeptFile& f) { files_.push_back(&f); }
    void Arm();

private:
    void tick();

    std::unique_ptr<TimerBackend> timer_;
    bool armed_ = false;
    std::vector<KeptFile*> files_;
};

}  // namespace pilotrix
