#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/app_state.h"
#include "platform/bytes.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/line_listener.h"
#include "platform/main_view.h"
#include "terminal/line_stamps.h"

namespace pilotrix {

// The end of the run of text (bytes of 32 and up) that starts at `p`: the
// first control byte, or `end`.
const char* TextRunEnd(const char* p, const char* end);

// Puts the terminal's received bytes together into lines: shows the line
// being assembled at the bottom of the receive view with its marker, and at
// CR hands the line to its listeners (the log, the capture), shows it whole
// and counts it.
//
// The working line lives in PartialLine for the whole chunk, and the view
// is changed at its tail only, so a chunk costs its own length however long
// the line grows.
//
// A long line's start that every listener needing it holds in its file
// (it went ahead) is let go of: PartialLine keeps a bounded tail, more than
// the view shows. A backspace that reaches back past the tail reads the
// line's start back from such a file, so the line, the view and the files
// come out as if the whole line had been kept.
class LineAssembly : private LineHead {
public:
    // The view shows at most this much of a line, its tail; the line stays
    // whole in PartialLine for the log and the capture. Past the bound the
    // view starts again from the last half of it, so the cost of that
    // restart is spread over as many bytes received.
    static constexpr std::size_t kViewLine = 4u << 20;

    // At most one bell this often.
    static constexpr std::int64_t kBellMs = 100;

    LineAssembly(AppState& st, MainView& view, Desktop& desktop, const EventLoop& clock);
    LineAssembly(const LineAssembly&) = delete;
    ~LineAssembly() override = default;
    LineAssembly& operator=(const LineAssembly&) = delete;

    // Told of every line, after the listeners added before.
    void AddListener(LineListener& l) { listeners_.push_back(&l); }
    // Where the completed lines' stamps go (none: never stamped).
    void SetStamps(LineStamps* stamps) { stamps_ = stamps; }
    void Receive(BytesView chunk);
    // The view's other writers go through here, so that assembly knows what
    // the view's last line holds without reading it back. The CLEAR
    // command: "..." and the placeholder. The capture's end: the line being
    // assembled is dropped, the placeholder takes the last line. Either way
    // the next text received begins an empty line there.
    void ClearView();
    void DropLine();

private:
    void completeLine(LineBuffer& line);
    void takeUpLine(ReceiveView& rx, LineBuffer& line);
    void apply(BytesView chunk, LineBuffer& line);
    void showAfterChunk(ReceiveView& rx, LineBuffer& line, std::size_t startLen);
    void showLine(BytesView line, BytesView end);
    void showStamped(BytesView line);
    BytesView joined(BytesView a, BytesView b);
    // Asked afresh each time: a capture can start or end inside a chunk.
    bool viewInUse() const { return !st_.Uploading || st_.TerminalOutput; }
    void countLine();
    void bell();
    bool endsLine(char c);
    // The log, a running capture or an armed start text needs the whole
    // line; else the view's part is all that is kept.
    bool lineNeededWhole() const;
    void trimHead(LineBuffer& line);
    // The line as the listeners are given it.
    LinePiece piece(const LineBuffer& line) const;
    bool ReadHead(std::size_t at, char* out, std::size_t n) const override;
    bool headHeld(std::size_t bytes) const;
    // Lets go of the start that the listeners hold; takes back the n bytes
    // before the tail (false when nothing holds them).
    void letGoOfHead(LineBuffer& line);
    bool takeBackHead(LineBuffer& line, std::size_t n);
    // A capture takes the view out of use: what its last line shows, less
    // the marker, is kept as the line to take up when it comes back.
    void leaveView(BytesView shown);
    Bytes leftText(const LineBuffer& line) const;

    AppState& st_;
    MainView& view_;
    Desktop& desktop_;
    const EventLoop& clock_;
    std::vector<LineListener*> listeners_;
    std::int64_t lastBell_ = -1;
    char lineEnd_ = 0;                                     // CR or LF when the last byte ended a line
    Bytes joined_;                                         // the view's text when it is more than the line
    static constexpr std::size_t kJoinedKept = 64 * 1024;  // kept past a line's end
    // Revision of the receive view when its last line was last written from
    // PartialLine; while it holds, PartialLine is the line to take up.
    std::uint64_t revision_ = ~std::uint64_t{0};
    // Revision of the view when the placeholder was put in its last line;
    // while it holds, the line to take up is empty.
    std::uint64_t placeholder_ = ~std::uint64_t{0};
    // While the view's last line is assembly's, it shows the working line
    // from viewFrom_ to shown_, then the marker; shownValid_ says whether
    // that holds within the chunk being handled.
    std::size_t viewFrom_ = 0;
    std::size_t shown_ = 0;
    bool shownValid_ = false;
    // The shown bytes backspaces took in the chunk being handled, last first.
    Bytes popped_;
    // While a capture keeps the view out of use (viewLeft_): what the view's
    // last line was left showing, less the marker.
    Bytes left_;
    bool viewLeft_ = false;
    bool listening_ = true;  // a listener needs the lines of this chunk
    LineStamps* stamps_ = nullptr;
    std::int64_t chunkTime_ = 0;   // time of day the chunk came, while stamping
    std::int64_t lineStart_ = -1;  // the working line's first chunk's; -1: this chunk's
};

}  // namespace pilotrix
