#pragma once
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace pilotrix {

// Timer with the window toolkit's rules, which Qt's QTimer does not have:
// enabling an enabled timer does not restart its period; a new interval on
// an enabled timer restarts the period only when the value differs; a
// disabled timer only stores the interval; interval 0 never fires. A tick
// that comes while the handler still runs (inside a nested wait) is dropped.
class Timer {
public:
    Timer(EventLoop& loop, int intervalMs, std::function<void()> handler);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    int Interval() const { return interval_; }
    void SetInterval(int ms);

private:
    void restart();
    void tick();

    std::unique_ptr<TimerBackend> backend_;
    std::function<void()> handler_;
    int interval_;
    bool enabled_ = false;
    bool inHandler_ = false;
};

}  // namespace pilotrix
