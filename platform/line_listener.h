#pragma once
#include <cstddef>

#include "platform/bytes.h"

namespace pilotrix {

// Gives back a start of the line being assembled that assembly no longer
// holds itself, from a file that has it.
class LineHead {
public:
    virtual ~LineHead() = default;
    // The line's bytes [at, at + n) into `out`; false when none has them.
    virtual bool ReadHead(std::size_t at, char* out, std::size_t n) const = 0;
};

// The line as assembly holds it: its bytes from `from` on. The first `from`
// bytes went to the files ahead and are to be had from `head`.
struct LinePiece {
    BytesView text;
    std::size_t from = 0;
    // The line's first `unchanged` bytes are as they were at the last call.
    std::size_t unchanged = 0;
    const LineHead* head = nullptr;

    std::size_t size() const { return from + text.size(); }
};

// Takes the terminal's received lines as line assembly puts them together:
// the log, the capture with its start and stop texts. Listeners are told in
// the order they were added.
class LineListener {
public:
    virtual ~LineListener() = default;
    // The end of a chunk left the line unfinished. A long line may go ahead
    // to a file.
    virtual void LineComing(const LinePiece& line) = 0;
    // The line is complete. A listener that ends the capture drops the line
    // meanwhile: the listeners after it are given it empty.
    virtual void LineCompleted(const LinePiece& line) = 0;
    // The listener needs the whole line, not only the part the view shows.
    virtual bool NeedsWholeLine() const = 0;
    // How much of the coming line's start the listener keeps where ReadAhead
    // gets it back; assembly may let go of that much.
    virtual std::size_t HeldAhead() const { return 0; }
    virtual bool ReadAhead(std::size_t /*at*/, char* /*out*/, std::size_t /*n*/) const { return false; }
};

}  // namespace pilotrix
