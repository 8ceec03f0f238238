/*
 * Runs a loop timer that calls its handler, leaving a running period alone unless the enabled
 * state or the interval really changes.
 */
#include "platform/timer.h"

#include "platform/scoped_flag.h"

namespace pilotrix {

Timer::Timer(EventLoop& loop, int intervalMs, std::function<void()> handler)
    : backend_(loop.createTimer([this] { tick(); })), handler_(std::move(handler)), interval_(intervalMs) {}

void Timer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    restart();
}

void Timer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    if (enabled_) restart();
}

void Timer::restart() {
    if (enabled_ && interval_ > 0) backend_->start(interval_);
    else backend_->stop();
}

void Timer::tick() {
    // Also drops a tick that still arrives after the timer was disabled.
    if (!enabled_ || inHandler_) return;
    const ScopedFlag inHandler(inHandler_);
    handler_();
}

}  // namespace pilotrix
