#pragma once
#include <cstddef>

#include "platform/bytes.h"

namespace pilotrix {

// Takes the terminal's received lines as line assembly puts them together:
// the log, the capture with its start and stop texts. Listeners are told in
// the order they were added.
class LineListener {
public:
    virtual ~LineListener() = default;
    // The end of a chunk left `line` unfinished; its first `unchanged` bytes
    // are as they were at the last call. A long line may go ahead to a file.
    virtual void LineComing(BytesView line, std::size_t unchanged) = 0;
    // `line` is complete (its first `unchanged` bytes as they last came).
    // A listener that ends the capture drops the line meanwhile: the
    // listeners after it are given it empty.
    virtual void LineCompleted(BytesView line, std::size_t unchanged) = 0;
    // The listener needs the whole line, not only the part the view shows.
    virtual bool NeedsWholeLine() const = 0;
};

}  // namespace pilotrix
