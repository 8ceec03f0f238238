#pragma once
#include <cstdint>

#include "platform/bytes.h"

namespace pilotrix {

// Settings > Time stamps and Time stamps in log: each completed line is
// stamped with the time of day its first byte came, "12:03:04.567 ". Line
// assembly sets the stamp of the line it completes before its listeners
// take it; the line itself, and so the capture, never holds it.
class LineStamps {
public:
    bool InView() const { return inView_; }
    bool InLog() const { return inLog_; }
    void SetInView(bool on) { inView_ = on; }
    void SetInLog(bool on) { inLog_ = on; }
    bool Any() const { return inView_ || inLog_; }
    // The completed line's stamp, from the time of day in microseconds.
    void Stamp(std::int64_t timeOfDayUs) {
        const std::int64_t ms = timeOfDayUs / 1000;
        const int parts[] = {static_cast<int>(ms / 3600000 % 24), static_cast<int>(ms / 60000 % 60),
                             static_cast<int>(ms / 1000 % 60)};
        char* p = text_;
        for (int v : parts) {
            *p++ = static_cast<char>('0' + v / 10);
            *p++ = static_cast<char>('0' + v % 10);
            *p++ = ':';
        }
        p[-1] = '.';
        const int frac = static_cast<int>(ms % 1000);
        *p++ = static_cast<char>('0' + frac / 100);
        *p++ = static_cast<char>('0' + frac / 10 % 10);
        *p++ = static_cast<char>('0' + frac % 10);
        *p = ' ';
    }
    BytesView Text() const { return BytesView(text_, sizeof text_); }

private:
    bool inView_ = false;
    bool inLog_ = false;
    char text_[13] = {'0', '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', ' '};
};

}  // namespace pilotrix
